/*
 * Opens a separate X connection, asks for raw pointer events on the root window and turns them
 * into two signals. The constructor sets up step by step and returns early on failure, leaving no
 * notifier, which is what active() tests. Once it is set up, the notifier calls drain() whenever
 * the socket has data, and drain() reports each kind of event at most once per call.
 */
#include "Velmor/island/IslandGlobalMonitor.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdlib>

#ifdef VELMOR_HAVE_XI2
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#endif

namespace velmor {

struct IslandGlobalMonitor::Impl {
#ifdef VELMOR_HAVE_XI2
    xcb_connection_t* connection = nullptr;
    // Tells this extension's generic events from those of others; the server assigns it, so it is
    // read at run time.
    uint8_t opcode = 0;
#endif
    std::unique_ptr<QSocketNotifier> notifier;
};

IslandGlobalMonitor::IslandGlobalMonitor(QObject* parent)
    : QObject(parent), m_impl(std::make_unique<Impl>()) {
#ifdef VELMOR_HAVE_XI2
    if (QGuiApplication::platformName() != "xcb") {
        return;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, and that object still has to be
    // disconnected.
    if (!c || xcb_connection_has_error(c)) {
        if (c) {
            xcb_disconnect(c);
        }
        return;
    }
    // This reply belongs to the connection and must not be freed, unlike the version reply below.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) {
        xcb_disconnect(c);
        return;
    }
    // The server has to be told which version the client speaks before it is asked for version 2
    // events.
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr);
    const bool ok = version && version->major_version >= 2;
    std::free(version);
    if (!ok) {
        xcb_disconnect(c);
        return;
    }
    // Steps to the screen that xcb_connect chose, since each screen has its own root window.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    // The request reads the mask bits straight after the header, whose 1 is their length in 32-bit
    // words.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_input_xi_select_events(c, it.data->root, 1, &mask.head);
    // No reply is awaited here, so the request has to be pushed out by hand.
    xcb_flush(c);
    m_impl->connection = c;
    m_impl->opcode = ext->major_opcode;
    // The connection's socket is opened close-on-exec by libxcb.
    m_impl->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    connect(m_impl->notifier.get(), &QSocketNotifier::activated, this, &IslandGlobalMonitor::drain);
#endif
}

IslandGlobalMonitor::~IslandGlobalMonitor() {
    // The notifier goes first, because disconnecting closes the descriptor it watches.
    m_impl->notifier.reset();
#ifdef VELMOR_HAVE_XI2
    if (m_impl->connection) {
        xcb_disconnect(m_impl->connection);
    }
#endif
}

bool IslandGlobalMonitor::active() const {
    return m_impl->notifier != nullptr;
}

void IslandGlobalMonitor::drain() {
#ifdef VELMOR_HAVE_XI2
    bool move = false;
    bool press = false;
    // Reads until the queue is empty: xcb may already hold several events in memory, for which the
    // socket would not signal again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_impl->connection)) {
        // The top bit only marks events sent by another client, so it is masked off.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (ge->extension == m_impl->opcode) {
                if (ge->event_type == XCB_INPUT_RAW_MOTION) {
                    move = true;
                } else if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                    const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                    if (raw->detail == 1 || raw->detail == 3) {
                        press = true;
                    }
                }
            }
        }
        std::free(event);
    }
    // A broken socket can stay readable, which would keep waking the application for nothing.
    if (xcb_connection_has_error(m_impl->connection)) {
        m_impl->notifier->setEnabled(false);
    }
    // A burst of moves read at once is one move: the handler reads the pointer itself.
    if (move) {
        emit moved();
    }
    // Sent after moved(), whatever the order within the batch.
    if (press) {
        emit pressed();
    }
#endif
}

}  // namespace velmor
