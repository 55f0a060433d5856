#pragma once
// Spawn attributes for a child that runs in a process group of its own, with an empty signal mask
// and the signals the helper handles or ignores reset to their defaults, so a group signal reaches
// the whole tree and the child starts as a fresh program would.

#include <signal.h>
#include <spawn.h>

namespace velmor {

class ChildAttributes {
public:
    ChildAttributes() {
        posix_spawnattr_init(&m_attr);
        posix_spawnattr_setflags(&m_attr,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&m_attr, 0);
        sigset_t none, defaults;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attr, &none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&m_attr, &defaults);
    }
    ~ChildAttributes() { posix_spawnattr_destroy(&m_attr); }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

}  // namespace velmor
