// What a child started through ChildProcess inherits. The child is this test program again: with
// VELMOR_CHILD_REPORT set, a constructor that runs before the tests reports the state it was
// started in on its standard output and exits.

#include "shared/process/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Only the presence of this variable counts for the constructor; its value is not looked at.
constexpr const char* kReport = "VELMOR_CHILD_REPORT";

// Returns an empty string when the link cannot be read. readlink adds no terminating zero, so the
// string is built from the returned count, and a target longer than the buffer would be cut.
std::string linkTarget(const std::string& path) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

// One line per fact: "blocked N", "ignored N", "fd N TARGET", "group own|inherited",
// "env NAME=value", "folder PATH".
__attribute__((constructor(101))) void reportWhenAsked() {
    const char* asked = std::getenv(kReport);
    // In an ordinary run the variable is absent, so the constructor returns and the tests start as
    // usual.
    if (!asked) return;
    // The facts are gathered in one string and written at the end. _exit then leaves without
    // running the tests, exit handlers or static destructors.
    std::string out;
    sigset_t blocked;
    // With a null set the call changes nothing and only fetches the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    // Signal numbers start at 1. A number the C library keeps for itself makes sigaction fail, so
    // it is passed over instead of being reported as ignored.
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&blocked, s) == 1) out += "blocked " + std::to_string(s) + "\n";
        // A null new action makes this a query, leaving the inherited disposition as it is.
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            out += "ignored " + std::to_string(s) + "\n";
    }
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        // Listing the folder opens a descriptor of its own, which would show up in the list
        // although the child did not inherit it.
        int own = ::dirfd(fds);
        while (dirent* entry = ::readdir(fds)) {
            // Skips "." and ".." as well, which are not descriptors.
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            std::string name = entry->d_name;
            out += "fd " + name + " " + linkTarget("/proc/self/fd/" + name) + "\n";
        }
        ::closedir(fds);
    }
    // A process leads its group exactly when the group id equals its process id.
    out += std::string("group ") + (::getpgrp() == ::getpid() ? "own" : "inherited") + "\n";
    for (char** e = environ; e && *e; ++e) out += std::string("env ") + *e + "\n";
    // Read through /proc, so it names the folder the process is really in, whatever PWD in the
    // environment says.
    out += "folder " + linkTarget("/proc/self/cwd") + "\n";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
    ::_exit(0);
}

}  // namespace

namespace velmor {
namespace {

// Holding the lines in a set drops their order and any repeats, so checks ask only whether a fact
// is present and how many distinct ones there are.
struct Report {
    std::set<std::string> lines;
    // Matches a whole line, so "fd 0 /dev/null" is not found by "fd 0".
    bool has(const std::string& line) const { return lines.count(line) > 0; }
    // Searching backwards from position 0 can match only at the start of a line. The callers end
    // the prefix with a space, so "fd " picks the descriptor lines and nothing else.
    std::set<std::string> starting(const std::string& prefix) const {
        std::set<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.insert(l);
        return out;
    }
};

// The program is this running test binary, found through /proc so that the working folder and the
// way it was launched do not matter. Callers add to the spec, and must keep the report variable or
// the child would run the whole test suite.
ChildProcess::Spec reporterSpec() {
    ChildProcess::Spec spec;
    spec.program = linkTarget("/proc/self/exe");
    spec.environment = {{kReport, "1"}};
    return spec;
}

// Starts the child with a pipe on descriptor 1 (added to its descriptors) and reads the report.
Report run(ChildProcess::Spec spec) {
    // The spec is taken by value, so the descriptor added for the pipe does not reach the caller's
    // copy.
    auto pipe = ChildProcess::Pipe::make();
    EXPECT_TRUE(pipe.isOk());
    spec.descriptors.push_back({1, pipe->write.get()});
    auto child = ChildProcess::start(spec);
    EXPECT_TRUE(child.isOk()) << (child.isOk() ? 0 : child.error());
    // The parent's copy of the write end has to go before reading: while it is open, read would
    // never return 0 and the loop below would hang.
    pipe->write.reset();
    std::string text;
    char buffer[4096];
    // Zero means the child has closed its end. An interrupted read is tried again, any other error
    // ends the loop with what has arrived.
    for (ssize_t n; (n = ::read(pipe->read.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, std::size_t(n));
    }
    // Waiting comes after draining the pipe, since a child blocked on a full pipe would never
    // exit.
    if (child.isOk()) {
        int status = child->wait();
        // The status is the raw wait status, so the exit code counts only once WIFEXITED holds.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Report report;
    // Takes the text between newlines: "blocked 10\ngroup own\n" gives two lines. A tail without a
    // newline is left out.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        report.lines.insert(text.substr(start, end - start));
    return report;
}

// Sets some state of this process for one case and puts it back after.
struct ParentState {
    std::function<void()> set;
    std::function<void()> undo;
};

// A null parent or adjust means that the case has nothing to set up. The check is called without
// such a test, so each case must have one.
struct InheritCase {
    const char* name;
    // Returns the pair of steps without performing them; the loop runs set before the child starts
    // and undo once it has finished.
    std::function<ParentState()> parent;
    std::function<void(ChildProcess::Spec&)> adjust;
    std::function<void(const Report&)> check;
};

TEST(ChildProcessTest, WhatTheChildInherits) {
    int leaked = -1;  // a descriptor of the parent without close-on-exec
    // Both descriptors are opened by a case's set step and captured by reference, so later steps
    // see the number that open returned.
    int passed = -1;
    const InheritCase cases[] = {
        {"a signal blocked in the parent is not blocked in the child",
         [] {
             // A blocked mask survives exec, so the child would inherit it unless start clears it.
             return ParentState{[] {
                                    sigset_t s;
                                    sigemptyset(&s);
                                    sigaddset(&s, SIGUSR1);
                                    sigaddset(&s, SIGTERM);
                                    pthread_sigmask(SIG_BLOCK, &s, nullptr);
                                },
                                [] {
                                    // Unblocks just these two signals and does not restore a saved
                                    // mask, which relies on neither having been blocked before.
                                    sigset_t s;
                                    sigemptyset(&s);
                                    sigaddset(&s, SIGUSR1);
                                    sigaddset(&s, SIGTERM);
                                    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
                                }};
         },
         nullptr, [](const Report& r) { EXPECT_TRUE(r.starting("blocked ").empty()); }},
        {"a signal ignored in the parent is at its default in the child",
         [] {
             // Ignored signals stay ignored across exec, whereas handlers are reset, which is why
             // ignoring is the state worth testing.
             return ParentState{[] {
                                    std::signal(SIGPIPE, SIG_IGN);
                                    std::signal(SIGHUP, SIG_IGN);
                                    std::signal(SIGUSR2, SIG_IGN);
                                },
                                [] {
                                    // Puts back the default action, not whatever was set before
                                    // the case.
                                    std::signal(SIGPIPE, SIG_DFL);
                                    std::signal(SIGHUP, SIG_DFL);
                                    std::signal(SIGUSR2, SIG_DFL);
                                }};
         },
         nullptr, [](const Report& r) { EXPECT_TRUE(r.starting("ignored ").empty()); }},
        {"a descriptor without close-on-exec stays out; standard ones left out are /dev/null",
         [&] {
             // Opened without O_CLOEXEC on purpose: exec alone would hand it to the child.
             return ParentState{[&] { leaked = ::open("/dev/zero", O_RDONLY); },
                                [&] {
                                    ::close(leaked);
                                    leaked = -1;
                                }};
         },
         nullptr,
         [](const Report& r) {
             auto fds = r.starting("fd ");
             // The three are 0, 1 and 2. Number 1 is the report's pipe, so only 0 and 2 are left
             // to be /dev/null.
             EXPECT_EQ(fds.size(), 3u) << ::testing::PrintToString(fds);
             EXPECT_TRUE(r.has("fd 0 /dev/null"));
             EXPECT_TRUE(r.has("fd 2 /dev/null"));
         }},
        {"a passed descriptor arrives at its number and the numbers below it are closed",
         [&] {
             // Close-on-exec is set here, yet the descriptor must still arrive, because it is
             // named in the spec.
             return ParentState{[&] { passed = ::open("/dev/zero", O_RDONLY | O_CLOEXEC); },
                                [&] {
                                    ::close(passed);
                                    passed = -1;
                                }};
         },
         [&](ChildProcess::Spec& spec) {
             // Runs after the set step, so passed already holds an open descriptor. The first
             // number is the one in the child, the second the parent's.
             spec.descriptors.push_back({5, passed});
         },
         [](const Report& r) {
             EXPECT_TRUE(r.has("fd 5 /dev/zero"));
             // Four descriptors: 0, 1, 2 and 5. That leaves no room for 3 or 4 to be open.
             EXPECT_EQ(r.starting("fd ").size(), 4u) << ::testing::PrintToString(r.starting("fd "));
         }},
        {"the environment is exactly the call's",
         [] {
             return ParentState{[] { ::setenv("VELMOR_PARENT_ONLY", "1", 1); },
                                [] { ::unsetenv("VELMOR_PARENT_ONLY"); }};
         },
         [](ChildProcess::Spec& spec) { spec.environment["CHOSEN"] = "a b=c"; },
         [](const Report& r) {
             // Comparing the whole set shows both that the parent's variable stays out and that a
             // value with a space and an equals sign arrives unchanged.
             EXPECT_EQ(r.starting("env "),
                       (std::set<std::string>{"env CHOSEN=a b=c", "env VELMOR_CHILD_REPORT=1"}));
         }},
        {"the child leads a group of its own by default", nullptr, nullptr,
         [](const Report& r) { EXPECT_TRUE(r.has("group own")); }},
        {"the child stays in the parent's group when asked", nullptr,
         [](ChildProcess::Spec& spec) { spec.group = ChildProcess::Group::inherited; },
         [](const Report& r) { EXPECT_TRUE(r.has("group inherited")); }},
        {"the child starts in the call's folder", nullptr,
         [](ChildProcess::Spec& spec) { spec.folder = "/"; },
         [](const Report& r) { EXPECT_TRUE(r.has("folder /")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParentState state;
        if (c.parent) state = c.parent();
        // The parent's state has to be in place before the spec is adjusted and the child started,
        // since adjust may use what set opened.
        if (state.set) state.set();
        auto spec = reporterSpec();
        if (c.adjust) c.adjust(spec);
        Report report = run(spec);
        // Undone as soon as the child has been reaped, so the state cannot leak into the next
        // case.
        if (state.undo) state.undo();
        // An empty report would satisfy the checks that expect no blocked or ignored lines, so it
        // has to fail on its own.
        EXPECT_FALSE(report.lines.empty());
        c.check(report);
    }
}

TEST(ChildProcessTest, TwoDescriptorsTradePlaces) {
    // Each source is the other's target: a plain move of one onto the other would lose one.
    int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    int random = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    ASSERT_GE(random, 0);
    auto spec = reporterSpec();
    // If zero is 3 and random is 4, the child must get /dev/urandom at 3 and /dev/zero at 4.
    spec.descriptors = {{zero, random}, {random, zero}};
    Report report = run(spec);
    ::close(zero);
    ::close(random);
    EXPECT_TRUE(report.has("fd " + std::to_string(zero) + " /dev/urandom"));
    EXPECT_TRUE(report.has("fd " + std::to_string(random) + " /dev/zero"));
}

TEST(ChildProcessTest, StartFailuresAndWaits) {
    auto missing = ChildProcess::start({.program = "/nonexistent/program"});
    ASSERT_FALSE(missing.isOk());
    // The failed exec is reported by start as an errno value, not left to show up as the exit
    // status of a child.
    EXPECT_EQ(missing.error(), ENOENT);

    // Two entries claim number 3 in the child, so the spec is refused as invalid.
    auto twice = ChildProcess::start({.program = "/bin/true", .descriptors = {{3}, {3}}});
    ASSERT_FALSE(twice.isOk());
    EXPECT_EQ(twice.error(), EINVAL);

    // The arguments include the program's own name as the first one.
    auto sleeper = ChildProcess::start({.program = "/bin/sleep", .arguments = {"sleep", "30"}});
    ASSERT_TRUE(sleeper.isOk());
    // No value means still running, which keeps it apart from an exit status of 0.
    EXPECT_EQ(sleeper->tryWait(), std::nullopt);
    // The deadline has passed already: the wait answers at once, the child still running.
    EXPECT_EQ(sleeper->waitUntil(std::chrono::steady_clock::now()), std::nullopt);
    sleeper->signal(SIGTERM);
    // Returns as soon as the child ends; the minute only bounds a failure.
    auto status = sleeper->waitUntil(std::chrono::steady_clock::now() + std::chrono::minutes(1));
    ASSERT_TRUE(status.has_value());
    // Had the signal been lost, sleep would end by itself after 30 s with a normal exit, and this
    // check would tell the two apart.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    // The kernel hands out an exit status once, so the object has to keep it for later questions.
    EXPECT_EQ(sleeper->status(), status);
}

}  // namespace
}  // namespace velmor
