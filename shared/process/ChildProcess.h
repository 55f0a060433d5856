#pragma once
// One child process, started with posix_spawn under one policy for every program Velmor runs:
//
// - Signals: the child starts with an empty signal mask and every signal at its default action,
//   whatever the parent blocks or ignores (the helper and the app ignore SIGPIPE, for one).
// - Process group: a group of its own (the default), so a stop reaches whatever the child starts;
//   or the parent's, chosen per call where the child is signalled alone.
// - Descriptors: the child holds exactly the ones the call names, at the numbers it names. A
//   standard descriptor (0, 1, 2) the call leaves out is /dev/null; every other descriptor of the
//   parent is closed, with or without close-on-exec.
// - Environment: exactly the call's entries; nothing of the parent's passes unless copied in.
// - Folder: the call's, or the parent's when empty. The program path is used as given (no PATH
//   search).
//
// One child is started otherwise: the guard hook's check (GuardShim::runForked) is a fork of the
// hook without exec, since the hook runs before every tool call and a second start of the program
// would cost each call that much again. The hook forks before it has a second thread, and the copy
// runs only the check and _exit()s. It keeps the hook's signal state (bar its alarm), group,
// environment, folder and descriptors, with its input and output on two pipes to the hook.
//
// The object owns the pid until the child is reaped: one reaping through wait() or tryWait(), and
// a destructor that reaps a child that has already ended. A child still running at destruction is
// left to run (the caller signals it first when it must not). wait() may run on one thread while
// signal() and pid() are used on others; everything else belongs to one thread at a time.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/core/Status.h"
#include "shared/files/UniqueFd.h"

namespace velmor {

class ChildProcess {
public:
    using Environment = std::map<std::string, std::string>;
    enum class Group { own, inherited };

    // One descriptor of the child: `from`, a descriptor of the parent, put at `number`; kNull opens
    // /dev/null there (read-only for 0, write-only otherwise).
    struct Descriptor {
        static constexpr int kNull = -1;
        int number = 0;
        int from = kNull;
    };

    struct Spec {
        std::string program{};
        std::vector<std::string> arguments{};  // argv, argv[0] first; the program path when empty
        Environment environment{};
        std::vector<Descriptor> descriptors{};
        std::string folder{};
        Group group = Group::own;
    };

    // A pipe whose both ends are close-on-exec; the child gets an end only through a Descriptor.
    struct Pipe {
        UniqueFd read;
        UniqueFd write;
        // Fails with errno.
        static Result<Pipe, int> make(int flags = 0);
    };

    // Fails with the errno of the pipe, the spawn or the program (ENOENT, EACCES …).
    static Result<ChildProcess, int> start(const Spec& spec);
    // This process's own environment, for a call that passes it on.
    static Environment ownEnvironment();

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // Readable once the child has ended; -1 on a kernel without pidfds.
    int pidfd() const { return m_pidfd.get(); }
    bool ownGroup() const { return m_group == Group::own; }

    // To the child's group when it leads one, else to the child while it is not reaped. A group
    // is still signalled after its leader was reaped: what the child started may live on, and the
    // id is not reused while any member does.
    void signal(int signo) const;
    // The raw wait status once the child has ended, without blocking.
    std::optional<int> tryWait();
    // Blocks until the child ends; the raw wait status.
    int wait();
    // Blocks until the child ends or `deadline` passes; the raw wait status, or nothing on time.
    std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline);
    // The raw wait status, once reaped.
    std::optional<int> status() const { return m_status; }
    // Hands the child over to a caller that reaps it itself; its pid.
    pid_t release();

private:
    ChildProcess(pid_t pid, Group group);

    pid_t m_pid = -1;
    Group m_group = Group::own;
    UniqueFd m_pidfd;
    std::atomic<bool> m_reaped{false};
    std::optional<int> m_status;
};

}  // namespace velmor
