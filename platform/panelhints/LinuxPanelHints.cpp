// The input and bounding regions through the X Shape extension on Qt's own X connection, the
// all-desktops state through EWMH's _NET_WM_DESKTOP (0xFFFFFFFF) and _NET_WM_STATE_STICKY, and the
// compositing manager through the owner of _NET_WM_CM_S<screen>, followed with XFixes' selection
// events.

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include "platform/panelhints/DeviceRects.h"
#include "platform/panelhints/FullScreenRule.h"
#include "platform/panelhints/PanelHints.h"
#include "platform/panelhints/WindowKind.h"
#include "platform/x11/XcbProperties.h"

namespace velmor {
namespace {

// Null without an application object or when Qt does not run on X11. Callers take null as "not on
// X11" and return their neutral answer before sending anything.
xcb_connection_t* connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The X screen number of DISPLAY (":1.0" gives 0), 0 when it names none.
int screenNumber() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return 0;
    const char* colon = std::strrchr(display, ':');
    // The dot is looked for only after the last colon, so dots in a host name do not count:
    // "my.host:1.2" gives 2, and "my.host:1" gives 0.
    const char* dot = colon ? std::strchr(colon, '.') : nullptr;
    return dot ? std::atoi(dot + 1) : 0;
}

// X rectangles carry 16-bit fields, so the region must fit them once scaled to device pixels. A 33
// by 10 rectangle at the origin with dpr 1.5 ends at 49.5 and 15, and goes out as 50 by 15.
std::vector<xcb_rectangle_t> deviceRectangles(const QRegion& region, double dpr) {
    std::vector<xcb_rectangle_t> rects;
    for (const QRect& r : deviceRects(region, dpr)) {
        rects.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    }
    return rects;
}

// The window that owns the screen's system tray selection, XCB_NONE when no tray runs.
xcb_window_t trayOwner(xcb_connection_t* c) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber());
    const xcb_atom_t selection = xcb::atom(c, name.c_str(), true);
    if (selection == XCB_ATOM_NONE) return XCB_NONE;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    // A failed request gives a null reply, which counts as no tray; free() accepts the null.
    const xcb_window_t owner = r ? r->owner : xcb_window_t(XCB_NONE);
    std::free(r);
    return owner;
}

// Whether `w` sits inside `ancestor` (a few levels up at most: a tray's own frames).
bool inside(xcb_connection_t* c, xcb_window_t w, xcb_window_t ancestor) {
    // Climbs one parent per round trip, and the bound of 8 keeps a deep tree from costing more.
    // The window itself is not compared, only its parents. Reaching the root turns `w` into
    // XCB_NONE and ends the climb. For an icon in a frame in the tray, level 0 finds the frame and
    // level 1 the tray.
    for (int level = 0; level < 8 && w != XCB_NONE; ++level) {
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) return false;
        w = t->parent == t->root ? xcb_window_t(XCB_NONE) : t->parent;
        std::free(t);
        if (w != XCB_NONE && w == ancestor) return true;
    }
    return false;
}

WindowKind::Type typeOf(xcb_connection_t* c, xcb_atom_t atom) {
    using T = WindowKind::Type;
    static const std::pair<const char*, T> names[] = {
        {"_NET_WM_WINDOW_TYPE_NORMAL", T::Normal},   {"_NET_WM_WINDOW_TYPE_DIALOG", T::Dialog},
        {"_NET_WM_WINDOW_TYPE_UTILITY", T::Utility}, {"_NET_WM_WINDOW_TYPE_TOOLBAR", T::Toolbar},
        {"_NET_WM_WINDOW_TYPE_MENU", T::Menu},       {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", T::Menu},
        {"_NET_WM_WINDOW_TYPE_POPUP_MENU", T::Menu}, {"_NET_WM_WINDOW_TYPE_COMBO", T::Menu},
        {"_NET_WM_WINDOW_TYPE_TOOLTIP", T::Tooltip}, {"_NET_WM_WINDOW_TYPE_NOTIFICATION", T::Notification},
        {"_NET_WM_WINDOW_TYPE_SPLASH", T::Splash},   {"_NET_WM_WINDOW_TYPE_DOCK", T::Dock},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", T::Desktop}, {"_NET_WM_WINDOW_TYPE_DND", T::DragAndDrop},
    };
    // The names are tried in table order and the first equal atom wins. Several menu-like types
    // fold into Menu, and an atom matching no entry becomes Other, which tells the caller to try
    // the next type in its list.
    for (const auto& [name, type] : names) {
        if (xcb::atom(c, name, true) == atom) return type;
    }
    return T::Other;
}

}  // namespace

std::optional<WindowKind> readWindowKind(QWindow* window) {
    xcb_connection_t* c = connection();
    // handle() is tested before winId() is called, because winId() would itself create the native
    // window; asking about a window must not change it.
    if (!c || !window || !window->handle()) return std::nullopt;
    const auto w = xcb_window_t(window->winId());
    WindowKind kind;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    if (!a) return std::nullopt;
    kind.overrideRedirect = a->override_redirect;
    std::free(a);
    // The first type of the list this rule knows; the list runs from the most specific.
    const auto types = xcb::property32(c, w, xcb::atom(c, "_NET_WM_WINDOW_TYPE", false), XCB_ATOM_ATOM, 16);
    // An empty list leaves the type at Unnamed, while a list of nothing but unknown types ends as
    // Other. An unknown type followed by the dock type gives Dock, as the loop goes on past Other.
    for (std::size_t i = 0; i < types.size(); ++i) {
        kind.type = typeOf(c, types[i]);
        if (kind.type != WindowKind::Type::Other) break;
    }
    const auto states = xcb::property32(c, w, xcb::atom(c, "_NET_WM_STATE", false), XCB_ATOM_ATOM, 64);
    const auto has = [&](const char* name) {
        return std::find(states.begin(), states.end(), xcb::atom(c, name, false)) != states.end();
    };
    kind.fullScreen = has("_NET_WM_STATE_FULLSCREEN");
    kind.hidden = has("_NET_WM_STATE_HIDDEN");
    const auto embedInfo =
        xcb::property32(c, w, xcb::atom(c, "_XEMBED_INFO", false), XCB_GET_PROPERTY_TYPE_ANY, 2);
    // Only the presence of the property matters here, not its contents. Windows without it skip
    // the tray lookup and its chain of blocking parent queries.
    if (!embedInfo.empty()) {
        const xcb_window_t tray = trayOwner(c);
        kind.trayIcon = tray != XCB_NONE && inside(c, w, tray);
    }
    return kind;
}

namespace {

// Both watchers are served by one native event filter on the application, installed by whichever
// watch is set up first and guarded by m_filtering. The filter only notices events; callbacks run
// later from zero timers bound to m_context, so they never run inside Qt's event dispatch and are
// dropped once this object is gone.
class LinuxPanelHints : public PanelHints, public QAbstractNativeEventFilter {
public:
    ~LinuxPanelHints() override {
        // The application may already be gone at shutdown, in which case there is nothing to
        // unregister from.
        if (m_filtering && qApp) qApp->removeNativeEventFilter(this);
    }

    void watchActiveWindow(std::function<void()> changed) override {
        // The callback is stored before the early return, so a second call swaps the callback
        // without selecting events again. A non-empty m_active marks that the set-up has been
        // done.
        m_activeChanged = std::move(changed);
        xcb_connection_t* c = connection();
        if (!c || m_active != XCB_ATOM_NONE) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        m_active = xcb::atom(c, "_NET_ACTIVE_WINDOW", false);
        // Add property changes to what this client already hears from the root, keeping the rest.
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr);
        // Changing the event mask replaces this client's whole mask on the root. Qt shares this
        // connection, so sending PROPERTY_CHANGE alone would cut off the root events Qt has
        // selected.
        const uint32_t mask = (a ? a->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
        std::free(a);
        xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        if (!m_filtering) {
            qApp->installNativeEventFilter(this);
            m_filtering = true;
        }
    }

    bool compositing() override {
        xcb_connection_t* c = connection();
        if (!c) return true;
        const xcb_atom_t selection = compositorSelection(c);
        if (selection == XCB_ATOM_NONE) return false;
        xcb_get_selection_owner_reply_t* r =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        // Both a failed request and a selection without an owner read as no compositing manager.
        const bool owned = r && r->owner != XCB_NONE;
        std::free(r);
        return owned;
    }

    void watchCompositing(std::function<void(bool)> changed) override {
        m_compositingChanged = std::move(changed);
        xcb_connection_t* c = connection();
        // As with the active window, a later call only swaps the callback. m_xfixesEvent stays 0
        // when XFixes is absent or unusable, so the filter ignores selection events and a later
        // call tries again.
        if (!c || m_xfixesEvent) return;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!ext || !ext->present) return;
        // XFixes expects a client to negotiate the version before its other requests, so this
        // exchange has to come before the selection request below. Selection events exist from
        // major version 1.
        xcb_xfixes_query_version_reply_t* v =
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
        const bool usable = v && v->major_version >= 1;
        std::free(v);
        if (!usable) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // The three masks cover a manager taking the selection, its window being destroyed and its
        // connection closing, so one that crashes is noticed too. The compositorSelection() call
        // also makes sure m_compositorAtom is set, which the filter compares against.
        xcb_xfixes_select_selection_input(c, root, compositorSelection(c),
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c);
        // The server assigns extension event codes at run time, so the code is the extension's
        // first event plus the fixed offset.
        m_xfixesEvent = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        if (!m_filtering) {
            qApp->installNativeEventFilter(this);
            m_filtering = true;
        }
    }

    // Returns false on every path, so Qt still handles each event, including those acted on here.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        // The top bit of response_type marks an event sent by another client and is masked off
        // before comparing: 0x9c and 0x1c both read as 28, a property notification.
        if (m_xfixesEvent && (e->response_type & 0x7f) == m_xfixesEvent) {
            auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
            if (n->selection == m_compositorAtom && m_compositingChanged) {
                // Asked again rather than read from the event: a manager leaving and another
                // coming in one burst ends in the state the server holds now.
                QTimer::singleShot(0, &m_context, [this] {
                    // Tested again because watchCompositing may have replaced or emptied the
                    // callback since the timer was set; the callback held at this moment is the
                    // one that runs.
                    if (m_compositingChanged) m_compositingChanged(compositing());
                });
            }
            return false;
        }
        if (!m_activeChanged) return false;
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        // The root reports changes to all its properties, so both window and atom must match. The
        // timer takes a copy of the callback, so a change already queued still reaches the
        // callback that was set when the event came in.
        if (p->window == m_root && p->atom == m_active) {
            // After Qt has handled the event: the change is answered on a later pass.
            QTimer::singleShot(0, &m_context, [f = m_activeChanged] { f(); });
        }
        return false;
    }

    bool otherFullScreenOn(const QRect& screen) override {
        xcb_connection_t* c = connection();
        if (!c) return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const auto active =
            xcb::property32(c, root, xcb::atom(c, "_NET_ACTIVE_WINDOW", false), XCB_ATOM_WINDOW, 64);
        // A window id of 0 is how a window manager says that no window is active.
        if (active.empty() || active[0] == 0) return false;
        const xcb_window_t w = active[0];
        FullScreenFacts facts;
        const auto pid = xcb::property32(c, w, xcb::atom(c, "_NET_WM_PID", false), XCB_ATOM_CARDINAL, 1);
        if (!pid.empty()) facts.pid = pid[0];
        const auto states = xcb::property32(c, w, xcb::atom(c, "_NET_WM_STATE", false), XCB_ATOM_ATOM, 64);
        const xcb_atom_t full = xcb::atom(c, "_NET_WM_STATE_FULLSCREEN", false);
        facts.fullScreenState = std::find(states.begin(), states.end(), full) != states.end();
        // coversAsFullScreen would refuse these cases as well; leaving here spares the two round
        // trips for geometry in the common case of an ordinary active window.
        if (!facts.pid || !facts.fullScreenState) return false;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!g) return false;
        // The position in a geometry reply is relative to the parent, which is often the window
        // manager's frame. Translating the window's own (0, 0) to the root gives its place on the
        // desktop instead.
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
        bool covers = false;
        if (t) {
            // The window in device pixels, compared in the screen's logical points.
            const double dpr = qApp ? qApp->devicePixelRatio() : 1;
            // At a ratio of 2, a window of 3840 by 2160 at the root's origin becomes 1920 by 1080
            // at (0, 0), and so covers a screen of 1920 by 1080 points there.
            facts.window = {t->dst_x / dpr, t->dst_y / dpr, g->width / dpr, g->height / dpr};
            const FullScreenFacts::Box box{double(screen.x()), double(screen.y()), double(screen.width()),
                                           double(screen.height())};
            covers = coversAsFullScreen(facts, std::uint32_t(::getpid()), box);
        }
        std::free(t);
        std::free(g);
        return covers;
    }

    void setShownRegion(QWindow* window, const std::optional<QRegion>& region) override {
        xcb_connection_t* c = connection();
        if (!c || !window) return;
        const auto w = xcb_window_t(window->winId());
        if (!region) {
            // A mask of XCB_NONE removes the bounding shape. That differs from an empty region,
            // which takes the other branch, sends no rectangles and leaves nothing of the window
            // showing.
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, w, 0, 0, XCB_NONE);
        } else {
            const std::vector<xcb_rectangle_t> rects = deviceRectangles(*region, window->devicePixelRatio());
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w, 0,
                                 0, uint32_t(rects.size()), rects.data());
        }
        // Not flushed here: it leaves with the paint that follows (whose round trip then brings back
        // the exposures the new shape makes, in one reply) or at the end of Qt's pass over its events.
    }

    void setInputRegion(QWindow* window, const QRegion& region) override {
        xcb_connection_t* c = connection();
        if (!c || !window) return;
        std::vector<xcb_rectangle_t> rects = deviceRectangles(region, window->devicePixelRatio());
        // Unsorted promises the server nothing about the order of the rectangles. With an empty
        // region the count is 0, which sets an empty input shape rather than removing it, so the
        // pointer passes through everywhere.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                             xcb_window_t(window->winId()), 0, 0, uint32_t(rects.size()), rects.data());
        // The request has no reply to wait for, so without the flush it could sit in the client's
        // buffer while clicks still follow the old region.
        xcb_flush(c);
    }

    // Writes the properties directly, which a window manager reads when the window is mapped. For
    // a window already mapped, EWMH asks for client messages to the root instead, so the call has
    // to come before the map.
    void setOnAllDesktops(QWindow* window) override {
        xcb_connection_t* c = connection();
        if (!c || !window) return;
        const xcb_window_t w = xcb_window_t(window->winId());
        const uint32_t all = 0xFFFFFFFF;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, xcb::atom(c, "_NET_WM_DESKTOP", false),
                            XCB_ATOM_CARDINAL, 32, 1, &all);
        // Added to what the window holds, once: asked again before each map, as a window manager
        // takes the state away when the window is withdrawn.
        const xcb_atom_t stateAtom = xcb::atom(c, "_NET_WM_STATE", false);
        std::vector<std::uint32_t> states = xcb::property32(c, w, stateAtom, XCB_ATOM_ATOM, 64);
        for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                 "_NET_WM_STATE_SKIP_PAGER"}) {
            const xcb_atom_t a = xcb::atom(c, name, false);
            // The list is read, extended and written back whole, so states set by others survive.
            // Holding only ABOVE, it becomes ABOVE, STICKY, SKIP_TASKBAR, SKIP_PAGER; a second
            // call finds all four and adds none.
            if (std::find(states.begin(), states.end(), a) == states.end()) states.push_back(a);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, stateAtom, XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.data());
        xcb_flush(c);
    }

private:
    xcb_atom_t compositorSelection(xcb_connection_t* c) {
        // Looked up once and kept, since an atom stays the same for the life of the server. With
        // DISPLAY ":0" the name is _NET_WM_CM_S0. A failed lookup leaves the field empty, so the
        // next call tries again.
        if (m_compositorAtom == XCB_ATOM_NONE) {
            const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber());
            m_compositorAtom = xcb::atom(c, name.c_str(), false);
        }
        return m_compositorAtom;
    }

    std::function<void()> m_activeChanged;
    std::function<void(bool)> m_compositingChanged;
    xcb_atom_t m_compositorAtom = XCB_ATOM_NONE;
    // 0 means not watching; no X event has that code, so it cannot clash with a real one.
    uint8_t m_xfixesEvent = 0;
    QObject m_context;  // ends pending calls with the hints
    bool m_filtering = false;
    xcb_window_t m_root = 0;
    xcb_atom_t m_active = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<PanelHints> makePanelHints() {
    return std::make_unique<LinuxPanelHints>();
}

}  // namespace velmor
