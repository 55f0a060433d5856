// Asks the window manager, as a pager would, to activate a window (EWMH _NET_ACTIVE_WINDOW). Only
// X11 and XWayland offer the request; native Wayland windows are not listed, and then nothing is
// raised.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/raise/WindowRaiser.h"
#include "platform/x11/XcbProperties.h"

namespace velmor {
namespace {

std::vector<xcb_window_t> clientList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
    return xcb::property32(c, root, list, XCB_ATOM_WINDOW, 4096);
}

std::optional<std::uint32_t> windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
    const auto values = xcb::property32(c, w, pidAtom, XCB_ATOM_CARDINAL, 1);
    if (values.empty()) return std::nullopt;
    return values.front();
}

class LinuxWindowRaiser : public WindowRaiser {
public:
    // The newest top-level window that the process owns (_NET_WM_PID among _NET_CLIENT_LIST).
    bool raiseWindowOf(int pid) override {
        const char* display = std::getenv("DISPLAY");
        if (pid <= 1 || !display || !*display) return false;
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        bool raised = false;
        if (it.rem) {
            const xcb_window_t root = it.data->root;
            const xcb_atom_t list = xcb::atom(c, "_NET_CLIENT_LIST", true);
            const xcb_atom_t pidAtom = xcb::atom(c, "_NET_WM_PID", true);
            const xcb_atom_t active = xcb::atom(c, "_NET_ACTIVE_WINDOW", true);
            std::optional<xcb_window_t> target;
            if (list != XCB_ATOM_NONE && pidAtom != XCB_ATOM_NONE && active != XCB_ATOM_NONE) {
                for (xcb_window_t w : clientList(c, root, list))
                    if (windowPid(c, w, pidAtom) == std::uint32_t(pid))
                        target = w;  // the list runs oldest first
            }
            if (target) {
                xcb_client_message_event_t ev{};
                ev.response_type = XCB_CLIENT_MESSAGE;
                ev.format = 32;
                ev.window = *target;
                ev.type = active;
                ev.data.data32[0] = 2;  // source: a pager, which window managers honour
                ev.data.data32[1] = XCB_CURRENT_TIME;
                xcb_send_event(c, 0, root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&ev));
                // A round trip, so the server has taken the request before the connection goes.
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                raised = true;
            }
        }
        xcb_disconnect(c);
        return raised;
    }
};

}  // namespace

std::unique_ptr<WindowRaiser> makeWindowRaiser() {
    return std::make_unique<LinuxWindowRaiser>();
}

}  // namespace velmor
