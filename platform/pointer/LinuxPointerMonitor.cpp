// X Input 2 raw motion and raw button presses on the root window, read from a second X connection
// through a socket notifier, so the application wakes only when the pointer moves or a button is
// pressed. While moves are watched the root's own motion events are selected too: a move over the
// desktop's background comes with its place, so reading it costs no round trip. Raw events carry
// none; over another program's window (which keeps its motion events from the root) the place is
// asked on this connection, which wakes only the main thread, where QCursor::pos() would wake
// Qt's event reader as well. Under XWayland raw events arrive only over X11 windows.

#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <QRegion>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "platform/pointer/PointerMonitor.h"

#ifdef VELMOR_HAVE_XI2
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#endif

namespace velmor {
namespace {

class LinuxPointerMonitor : public PointerMonitor {
public:
    LinuxPointerMonitor() {
#ifdef VELMOR_HAVE_XI2
        if (QGuiApplication::platformName() != "xcb") return;
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        if (!c || xcb_connection_has_error(c)) {
            if (c) xcb_disconnect(c);
            return;
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
        if (!ext || !ext->present) {
            xcb_disconnect(c);
            return;
        }
        xcb_input_xi_query_version_reply_t* version =
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr);
        const bool ok = version && version->major_version >= 2;
        std::free(version);
        if (!ok) {
            xcb_disconnect(c);
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        m_connection = c;
        m_root = it.data->root;
        m_opcode = ext->major_opcode;
        select();
        // The connection's socket is opened close-on-exec by libxcb.
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
        m_pause.setSingleShot(true);
        m_pause.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_pause, &QTimer::timeout, [this] {
            if (!m_notifier || xcb_connection_has_error(m_connection)) return;
            m_notifier->setEnabled(true);
            drain();
        });
#endif
    }

    ~LinuxPointerMonitor() override {
        m_pause.stop();
        m_notifier.reset();
#ifdef VELMOR_HAVE_XI2
        if (m_connection) xcb_disconnect(m_connection);
#endif
    }

    bool active() const override {
        return m_notifier != nullptr;
    }
    std::optional<QPoint> pointer() override {
        if (!m_notifier) return std::nullopt;
        if (m_carried) return m_carried;
#ifdef VELMOR_HAVE_XI2
        if (xcb_connection_has_error(m_connection)) return std::nullopt;
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
        if (!reply) return std::nullopt;
        const QPoint at = logical(QPoint(reply->root_x, reply->root_y));
        std::free(reply);
        return at;
#else
        return std::nullopt;
#endif
    }
    void setHandlers(Handlers handlers) override {
        m_handlers = std::move(handlers);
    }
    void watchMoves(bool on, double every) override {
        m_every = every;
        if (on == m_moves) return;
        m_moves = on;
#ifdef VELMOR_HAVE_XI2
        if (m_connection) select();
#endif
    }

private:
#ifdef VELMOR_HAVE_XI2
    void select() {
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS} |
                   (m_moves ? uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} | XCB_INPUT_XI_EVENT_MASK_MOTION
                            : 0u)};
        xcb_input_xi_select_events(m_connection, m_root, 1, &mask.head);
        xcb_flush(m_connection);
    }
#endif

    // The screen's pixels to the application's points (Qt keeps each screen's origin unscaled).
    static QPoint logical(QPoint native) {
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect g = screen->geometry();
            const double dpr = screen->devicePixelRatio();
            const QRect nativeRect(g.topLeft(), g.size() * dpr);
            if (!nativeRect.contains(native)) continue;
            const QPointF off = QPointF(native - g.topLeft()) / dpr;
            return g.topLeft() + off.toPoint();
        }
        return native;
    }

    void drain() {
#ifdef VELMOR_HAVE_XI2
        bool move = false;
        bool press = false;
        // The place of the last move, while no move without one came after it.
        std::optional<QPoint> carried;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
                auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if (ge->extension == m_opcode) {
                    if (ge->event_type == XCB_INPUT_RAW_MOTION) {
                        move = true;
                        carried.reset();
                    } else if (ge->event_type == XCB_INPUT_MOTION) {
                        // Sent after the raw event of the same move.
                        const auto* motion = reinterpret_cast<xcb_input_motion_event_t*>(event);
                        move = true;
                        carried = logical(QPoint(motion->root_x >> 16, motion->root_y >> 16));
                    } else if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                        const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                        if (raw->detail == 1 || raw->detail == 3) press = true;
                    }
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) m_notifier->setEnabled(false);
        // Moves already on their way when the selection changed are not wanted either.
        move = move && m_moves;
        if (move && m_every > 0 && m_notifier->isEnabled()) {
            m_notifier->setEnabled(false);
            m_pause.start(std::max(1, static_cast<int>(m_every * 1000.0 + 0.5)));
        }
        if (move && m_handlers.moved) {
            m_carried = carried;
            m_handlers.moved();
            m_carried.reset();
        }
        // Raw events name no window: the press went where the pointer is now.
        if (press && m_handlers.pressed) m_handlers.pressed(ownWindowAt(pointer().value_or(QCursor::pos())));
#endif
    }

#ifdef VELMOR_HAVE_XI2
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_opcode = 0;
#endif
    bool m_moves = true;
    // Set only while the moved handler runs.
    std::optional<QPoint> m_carried;
    double m_every = 0;
    QTimer m_pause;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Handlers m_handlers;
};

}  // namespace

std::unique_ptr<PointerMonitor> makePointerMonitor() {
    return std::make_unique<LinuxPointerMonitor>();
}

QWindow* ownWindowAt(const QPoint& at) {
    // Later windows in the list were shown later; popups and menus sit above what they came from.
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QWindow* window = *it;
        if (!window->isVisible() || !window->geometry().contains(at)) continue;
        const QRegion mask = window->mask();
        if (!mask.isEmpty() && !mask.contains(window->mapFromGlobal(at))) continue;
        return window;
    }
    return nullptr;
}

}  // namespace velmor
