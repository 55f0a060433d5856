// Raising a process's window through the window manager, against a private Xvfb with this test acting
// as the window manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/raise/WindowRaiser.h"

// Handed to posix_spawn so the server inherits this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

// Starts an Xvfb on a display number the server picks itself, so it cannot clash with a running
// one. The display stays empty when Xvfb is absent or does not report a number, and the test then
// skips.
class PrivateX {
public:
    PrivateX() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the server. The copy made on descriptor 3
        // loses that flag and is the one -displayfd writes to.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // -noreset: a client that connects while the server resets after its last client left
        // is turned away.
        char* argv[] = {const_cast<char*>("Xvfb"),
                        const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"),
                        const_cast<char*>("-noreset"),
                        nullptr};
        // With -1 the read loop below and the destructor both leave the process alone.
        if (posix_spawn(&m_pid, "/usr/bin/Xvfb", &fa, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Reads up to the newline, so "7" and a newline become ":7". Each byte may take five
        // seconds; if the server dies, its end of the pipe closes and the read returns 0, which
        // ends the loop.
        while (m_pid > 0 && ::poll(&p, 1, 5000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~PrivateX() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::optional<std::string>& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::optional<std::string> m_display;
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    // The 0 creates the atom when it does not exist yet, as on a fresh server. The reply belongs
    // to the caller and is freed below.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

}  // namespace

TEST(WindowRaiser, RaisesTheWindowOfTheProcessThroughTheWindowManager) {
    PrivateX x;
    if (!x.display()) GTEST_SKIP() << "no Xvfb";
    const char* old = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer; afterwards `old` only tells whether the
    // variable was set.
    std::string saved = old ? old : "";
    ::setenv("DISPLAY", x.display()->c_str(), 1);

    xcb_connection_t* wm = xcb_connect(x.display()->c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(wm));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(wm)).data;
    // X lets a single client select this on the root window, and that client acts as the window
    // manager. The checked request returns an error if another already holds it.
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    ASSERT_EQ(xcb_request_check(
                  wm, xcb_change_window_attributes_checked(wm, screen->root, XCB_CW_EVENT_MASK, &mask)),
              nullptr);
    xcb_window_t win = xcb_generate_id(wm);
    xcb_create_window(wm, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // No such process needs to exist: the number is only compared with the window's property.
    const uint32_t hostPid = 4242;
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, win, intern(wm, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &hostPid);
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, screen->root, intern(wm, "_NET_CLIENT_LIST"),
                        XCB_ATOM_WINDOW, 32, 1, &win);
    const xcb_atom_t active = intern(wm, "_NET_ACTIVE_WINDOW");
    // The raiser's own connection could otherwise look before these properties have left this
    // client's buffer.
    xcb_flush(wm);

    auto raiser = velmor::makeWindowRaiser();
    EXPECT_FALSE(raiser->raiseWindowOf(999));
    EXPECT_TRUE(raiser->raiseWindowOf(int(hostPid)));

    bool asked = false;
    pollfd p{xcb_get_file_descriptor(wm), POLLIN, 0};
    // At most fifty waits of 100 milliseconds, about five seconds. Queued events are drained
    // before each wait, since poll only sees bytes not yet read from the socket.
    for (int i = 0; i < 50 && !asked; ++i) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(wm)) {
            // The top bit marks an event sent by another client, so it is masked off before
            // comparing the type.
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == active && m->window == win && m->data.data32[0] == 2) asked = true;
            }
            std::free(e);
        }
        if (!asked) ::poll(&p, 1, 100);
    }
    EXPECT_TRUE(asked);
    xcb_disconnect(wm);
    if (old)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

TEST(WindowRaiser, WithoutADisplayNothingIsRaised) {
    const char* old = std::getenv("DISPLAY");
    std::string saved = old ? old : "";
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(velmor::makeWindowRaiser()->raiseWindowOf(4242));
    // A variable that was not set before is already unset, so nothing needs restoring then.
    if (old) ::setenv("DISPLAY", saved.c_str(), 1);
}
