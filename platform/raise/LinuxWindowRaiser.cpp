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

namespace velmor {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

std::vector<xcb_window_t> clientList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
    std::vector<xcb_window_t> out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (r && r->format == 32) {
        auto* w = static_cast<xcb_window_t*>(xcb_get_property_value(r));
        out.assign(w, w + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
}

std::optional<std::uint32_t> windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
    std::optional<std::uint32_t> pid;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        pid = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return pid;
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
            const xcb_atom_t list = atom(c, "_NET_CLIENT_LIST");
            const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
            const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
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
