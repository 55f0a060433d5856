/*
 * Carries signals out of the signal handler as single bytes over a socket pair, whose reading end
 * a QSocketNotifier drains to call the stored callback. The pair and notifier are set up before
 * the handlers are installed, so no signal finds them missing.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "platform/lifecycle/TermSignals.h"

namespace velmor {
namespace {

int g_pipe[2] = {-1, -1};  // written only from the signal handler, read on the main thread

void handler(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

std::function<void(int)>& callback() {
    static std::function<void(int)> cb;
    return cb;
}

}  // namespace

bool onTermSignals(std::function<void(int)> cb) {
    callback() = std::move(cb);
    if (g_pipe[0] >= 0) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return false;
    static QSocketNotifier notifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [] {
        unsigned char byte;
        // The non-blocking socket ends this loop once all waiting bytes are handled.
        while (::read(g_pipe[0], &byte, 1) == 1) {
            if (callback()) callback()(byte);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    return true;
}

}  // namespace velmor
