// On Qt's own X connection: each spot is an input-only child window of the watched window that
// selects only XInput 2 enter and leave, and the watched window keeps Qt's selection less motion and
// less its own crossings. A native event filter turns each crossing of a spot into one mouse move
// handed to the window, as Qt hands on a real one; a move out of the window says to Qt that the
// pointer left what it was over. A crossing of the window itself still queued from before the watch
// is kept from Qt between the window and a spot, and shown as the window's own when it skips the
// window (straight from outside into a spot). A press takes an active grab with
// motion until the last button is up, because the implicit grab keeps the mask the window had at
// the press; a wheel turn, which the server sends as motion on a scrolling device, is handed on
// from its emulated button press. Spots have no cursor of their own: they show the window's, which Qt
// sets (themed) at the move a crossing hands it.

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/crossings/PointerCrossings.h"

#ifdef VELMOR_HAVE_XI2
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#endif

namespace velmor {
namespace {

class NoPointerCrossings final : public PointerCrossings {
public:
    bool active() const override { return false; }
    void watch(QWindow*, const std::vector<Spot>&) override {}
    void unwatch(QWindow*) override {}
};

#ifdef VELMOR_HAVE_XI2

// One device's selection on a window: the header and its mask words, as the request carries them.
struct DeviceMask {
    xcb_input_event_mask_t header;
    std::array<uint32_t, 4> bits{};
};

constexpr uint32_t bit(int type) {
    return 1u << type;
}
constexpr uint32_t kCrossingBits = bit(XCB_INPUT_ENTER) | bit(XCB_INPUT_LEAVE);
constexpr uint32_t kCoreCrossings = XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
constexpr uint32_t kPointerBits =
    bit(XCB_INPUT_BUTTON_PRESS) | bit(XCB_INPUT_BUTTON_RELEASE) | bit(XCB_INPUT_MOTION) | kCrossingBits;

double fixed(xcb_input_fp1616_t v) {
    return v / 65536.0;
}

class XPointerCrossings final : public PointerCrossings, public QAbstractNativeEventFilter, public QObject {
public:
    XPointerCrossings(xcb_connection_t* c, uint8_t opcode) : m_c(c), m_opcode(opcode) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XPointerCrossings() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        if (m_window) unwatch(m_window);
        xcb_flush(m_c);
    }

    bool active() const override { return true; }

    void watch(QWindow* window, const std::vector<Spot>& spots) override {
        if (m_window && m_window != window) unwatch(m_window);
        if (m_window != window) {
            m_window = window;
            window->installEventFilter(this);
        }
        const auto xwin = static_cast<xcb_window_t>(window->winId());
        if (xwin == m_xwin && spots == m_spots) return;
        const bool fresh = xwin != m_xwin;
        if (fresh) {
            // A new X window (first watch, or Qt made the window again): its children went with it.
            m_children.clear();
            m_xwin = xwin;
            m_qtMasks = selectedMasks(xwin);
            m_coreMask = coreMask(xwin);
            m_inside = -1;
            quietRoot(xwin);
        }
        m_spots = spots;
        placeChildren();
        if (fresh) {
            m_motionSelected = motionWanted();
            selectQt(m_motionSelected);
        } else {
            selectMotion();
        }
        xcb_flush(m_c);
    }

    void unwatch(QWindow* window) override {
        if (!m_window || window != m_window) return;
        m_window->removeEventFilter(this);
        for (xcb_window_t child : m_children) xcb_destroy_window(m_c, child);
        m_children.clear();
        m_spots.clear();
        m_inside = -1;
        if (m_xwin) {
            selectQt(true, false);
            m_motionSelected = true;
        }
        if (m_held) ungrab(XCB_CURRENT_TIME);
        restoreRoot();
        xcb_flush(m_c);
        m_window = nullptr;
        m_xwin = 0;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!m_xwin || type != "xcb_generic_event_t") return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        if ((ev->response_type & ~0x80) != XCB_GE_GENERIC) return false;
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
        if (ge->extension != m_opcode) return false;
        switch (ge->event_type) {
            case XCB_INPUT_ENTER:
            case XCB_INPUT_LEAVE:
                return crossing(reinterpret_cast<xcb_input_enter_event_t*>(ev));
            case XCB_INPUT_BUTTON_PRESS:
            case XCB_INPUT_BUTTON_RELEASE:
                button(reinterpret_cast<xcb_input_button_press_event_t*>(ev));
                return false;
            default:
                return false;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
            // Qt selected its events on the new window; ours go on top of them.
            m_xwin = 0;
            const std::vector<Spot> spots = m_spots;
            watch(m_window, spots);
        }
        return false;
    }

private:
    // Qt's selections on `window` (in Qt 6 one for all devices, with up to four words), read once:
    // the ones to take motion and crossings from and give back.
    std::vector<DeviceMask> selectedMasks(xcb_window_t window) {
        std::vector<DeviceMask> masks;
        auto* reply = xcb_input_xi_get_selected_events_reply(
            m_c, xcb_input_xi_get_selected_events(m_c, window), nullptr);
        if (reply) {
            for (auto it = xcb_input_xi_get_selected_events_masks_iterator(reply); it.rem;
                 xcb_input_event_mask_next(&it)) {
                DeviceMask mask;
                mask.header.deviceid = it.data->deviceid;
                mask.header.mask_len = std::min<uint16_t>(it.data->mask_len, mask.bits.size());
                std::copy_n(xcb_input_event_mask_mask(it.data), mask.header.mask_len, mask.bits.begin());
                if (mask.header.mask_len > 0 && (mask.bits[0] & (bit(XCB_INPUT_MOTION) | kCrossingBits)))
                    masks.push_back(mask);
            }
            std::free(reply);
        }
        if (masks.empty()) {
            DeviceMask mask;
            mask.header.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
            mask.header.mask_len = 1;
            mask.bits[0] = kPointerBits;
            masks.push_back(mask);
        }
        return masks;
    }

    // Qt selects the root window's own crossings, which come each time the pointer passes between the
    // bare desktop and any top-level window, the watched one included; Qt has no window there to
    // hand them to. They are left out while a window is watched.
    void quietRoot(xcb_window_t window) {
        restoreRoot();
        auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
        if (!tree) return;
        const xcb_window_t root = tree->root;
        std::free(tree);
        const uint32_t mask = coreMask(root);
        if (!(mask & kCoreCrossings)) return;
        m_root = root;
        m_rootMask = mask;
        const uint32_t quiet = mask & ~kCoreCrossings;
        xcb_change_window_attributes(m_c, root, XCB_CW_EVENT_MASK, &quiet);
    }

    void restoreRoot() {
        if (!m_root) return;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &m_rootMask);
        m_root = 0;
    }

    uint32_t coreMask(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        const uint32_t mask = reply ? reply->your_event_mask : 0;
        std::free(reply);
        return mask;
    }

    // Qt's selections on the watched window, with or without motion, and while watched without its
    // own crossings: the pointer coming and going over the window's empty parts changes nothing, and
    // whatever reacts has a spot. Without the XInput 2 events the server would send the core
    // protocol's instead, where the window selects them too.
    void selectQt(bool motion, bool watched = true) {
        constexpr uint32_t kCoreMotion = XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_POINTER_MOTION_HINT;
        uint32_t core = motion ? m_coreMask : m_coreMask & ~kCoreMotion;
        if (watched) core &= ~kCoreCrossings;
        xcb_change_window_attributes(m_c, m_xwin, XCB_CW_EVENT_MASK, &core);
        for (DeviceMask& mask : m_qtMasks) {
            DeviceMask chosen = mask;
            if (!motion) chosen.bits[0] &= ~bit(XCB_INPUT_MOTION);
            if (watched) chosen.bits[0] &= ~kCrossingBits;
            xcb_input_xi_select_events(m_c, m_xwin, 1, &chosen.header);
        }
    }

    void selectOn(xcb_window_t window, uint32_t bits) {
        DeviceMask mask;
        mask.header.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        mask.header.mask_len = 1;
        mask.bits[0] = bits;
        xcb_input_xi_select_events(m_c, window, 1, &mask.header);
    }

    bool motionWanted() const {
        return m_held ||
               (m_inside >= 0 && m_inside < static_cast<int>(m_spots.size()) && m_spots[m_inside].everyMove);
    }

    void selectMotion() {
        const bool want = motionWanted();
        if (want == m_motionSelected) return;
        m_motionSelected = want;
        selectQt(want);
    }

    // One child per spot, in the spots' order (a later one stacks above an earlier one).
    void placeChildren() {
        const double dpr = m_window->devicePixelRatio();
        while (m_children.size() > m_spots.size()) {
            xcb_destroy_window(m_c, m_children.back());
            m_children.pop_back();
        }
        for (size_t i = 0; i < m_spots.size(); ++i) {
            const QRect r(QPoint(qRound(m_spots[i].rect.x() * dpr), qRound(m_spots[i].rect.y() * dpr)),
                          QSize(qMax(1, qRound(m_spots[i].rect.width() * dpr)),
                                qMax(1, qRound(m_spots[i].rect.height() * dpr))));
            if (i < m_children.size()) {
                const uint32_t place[] = {static_cast<uint32_t>(r.x()), static_cast<uint32_t>(r.y()),
                                          static_cast<uint32_t>(r.width()),
                                          static_cast<uint32_t>(r.height())};
                xcb_configure_window(m_c, m_children[i],
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                         XCB_CONFIG_WINDOW_HEIGHT,
                                     place);
                continue;
            }
            const xcb_window_t child = xcb_generate_id(m_c);
            xcb_create_window(m_c, 0, child, m_xwin, static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                              static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height()), 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            selectOn(child, kCrossingBits);
            xcb_map_window(m_c, child);
            m_children.push_back(child);
        }
    }

    int childIndex(xcb_window_t window) const {
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (m_children[i] == window) return static_cast<int>(i);
        }
        return -1;
    }

    bool crossing(xcb_input_enter_event_t* e) {
        const bool enter = e->event_type == XCB_INPUT_ENTER;
        if (e->event == m_xwin) {
            // Into or out of a spot: the pointer stays in the window.
            if (e->detail == XCB_INPUT_NOTIFY_DETAIL_INFERIOR) return true;
            // Straight between outside and a spot: the window's own crossing, as Qt takes it.
            if (e->detail == XCB_INPUT_NOTIFY_DETAIL_VIRTUAL) e->detail = XCB_INPUT_NOTIFY_DETAIL_ANCESTOR;
            if (e->detail == XCB_INPUT_NOTIFY_DETAIL_NONLINEAR_VIRTUAL)
                e->detail = XCB_INPUT_NOTIFY_DETAIL_NONLINEAR;
            return false;
        }
        const int index = childIndex(e->event);
        if (index < 0) return false;
        const bool fromNoSpot = m_inside < 0;
        if (enter) {
            m_inside = index;
        } else if (m_inside == index) {
            m_inside = -1;
        }
        selectMotion();
        xcb_flush(m_c);
        if (!m_held && e->mode == XCB_INPUT_NOTIFY_MODE_NORMAL) {
            const double dpr = m_window->devicePixelRatio();
            const QRect& r = m_spots[index].rect;
            const QPointF at(r.x() + fixed(e->event_x) / dpr, r.y() + fixed(e->event_y) / dpr);
            // The window hears none of its own crossings, so Qt may take the pointer for gone since it
            // last left; the window's enter, which Qt's moves need to reach what is under them, comes
            // first.
            if (enter && fromNoSpot) enterAt(at);
            moveTo(at);
        }
        return true;
    }

    void enterAt(const QPointF& local) {
        QEnterEvent in(local, local, m_window->mapToGlobal(local));
        QCoreApplication::sendEvent(m_window, &in);
    }

    void moveTo(const QPointF& local) {
        const QPointF global = m_window->mapToGlobal(local);
        QMouseEvent move(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::NoButton,
                         QGuiApplication::keyboardModifiers());
        QCoreApplication::sendEvent(m_window, &move);
    }

    void button(xcb_input_button_press_event_t* e) {
        // Qt selects for every device: a slave's copy of a master's event is not the one Qt takes.
        if (e->event != m_xwin || e->deviceid == e->sourceid) return;
        const bool press = e->event_type == XCB_INPUT_BUTTON_PRESS;
        const uint32_t b = e->detail;
        if (b >= 4 && b <= 7) {
            // On a scrolling device the turn comes as motion, which the window may not select now.
            if (press && (e->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) && !m_motionSelected)
                wheel(b, QPointF(fixed(e->event_x), fixed(e->event_y)) / m_window->devicePixelRatio());
            return;
        }
        if (b >= 32) return;
        if (press) {
            m_buttons |= 1u << b;
            if (!m_held) grab(e->deviceid, e->time);
        } else {
            m_buttons &= ~(1u << b);
            if (!m_buttons && m_held) {
                ungrab(e->time);
                // Once Qt has the release, the widget under the pointer takes its hover again.
                QPointer<QWindow> window = m_window;
                const QPointF at =
                    QPointF(fixed(e->event_x), fixed(e->event_y)) / m_window->devicePixelRatio();
                QMetaObject::invokeMethod(
                    this,
                    [this, window, at] {
                        if (window && window == m_window && !m_held) moveTo(at);
                    },
                    Qt::QueuedConnection);
            }
        }
    }

    void grab(xcb_input_device_id_t device, xcb_timestamp_t time) {
        m_held = true;
        m_grabDevice = device;
        DeviceMask mask = m_qtMasks.front();
        mask.bits[0] |= bit(XCB_INPUT_MOTION);
        xcb_discard_reply(
            m_c, xcb_input_xi_grab_device(m_c, m_xwin, time, XCB_NONE, device, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                          XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_OWNER_NO_OWNER,
                                          mask.header.mask_len, mask.bits.data())
                     .sequence);
        xcb_flush(m_c);
    }

    void ungrab(xcb_timestamp_t time) {
        m_held = false;
        m_buttons = 0;
        // A popup the press opened holds Qt's own grab now; it is not ours to end.
        if (!QWidget::mouseGrabber()) xcb_input_xi_ungrab_device(m_c, time, m_grabDevice);
        selectMotion();
        xcb_flush(m_c);
    }

    void wheel(uint32_t button, const QPointF& local) {
        const QPoint angle = button == 4   ? QPoint(0, 120)
                             : button == 5 ? QPoint(0, -120)
                             : button == 6 ? QPoint(120, 0)
                                           : QPoint(-120, 0);
        QWheelEvent turn(local, m_window->mapToGlobal(local), QPoint(), angle, Qt::NoButton,
                         QGuiApplication::keyboardModifiers(), Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_window, &turn);
    }

    // Constant after construction.
    xcb_connection_t* m_c;
    uint8_t m_opcode;
    // The watched window and its X state.
    QPointer<QWindow> m_window;
    xcb_window_t m_xwin = 0;
    std::vector<DeviceMask> m_qtMasks;
    uint32_t m_coreMask = 0;
    // The root whose crossings are left out, and Qt's selection on it.
    xcb_window_t m_root = 0;
    uint32_t m_rootMask = 0;
    bool m_motionSelected = true;
    std::vector<Spot> m_spots;
    std::vector<xcb_window_t> m_children;
    // The spot the pointer is in, or -1.
    int m_inside = -1;
    // From a press to the release of the last button.
    bool m_held = false;
    uint32_t m_buttons = 0;
    xcb_input_device_id_t m_grabDevice = XCB_INPUT_DEVICE_ALL_MASTER;
};

#endif

}  // namespace

std::unique_ptr<PointerCrossings> makePointerCrossings() {
#ifdef VELMOR_HAVE_XI2
    if (QGuiApplication::platformName() == "xcb") {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t* c = x11->connection();
            const xcb_query_extension_reply_t* ext = c ? xcb_get_extension_data(c, &xcb_input_id) : nullptr;
            // Qt has agreed its XInput 2 version on this connection already.
            if (ext && ext->present) return std::make_unique<XPointerCrossings>(c, ext->major_opcode);
        }
    }
#endif
    return std::make_unique<NoPointerCrossings>();
}

}  // namespace velmor
