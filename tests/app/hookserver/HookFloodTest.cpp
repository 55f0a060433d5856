// Hundreds of relays at once, more than the listen backlog and the reader cap: no accepted event is
// lost or reordered, no descriptor leaks, and every waiting request ends exactly once.
#include <dirent.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/app/hookserver/HookFixture.h"
#include "tests/support/WaitFor.h"

using namespace velmor;
using namespace velmor::test;
using Json = nlohmann::json;

namespace {

int openDescriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

}  // namespace

TEST_F(HookFixture, FloodOfRelaysKeepsOrderAndLosesNothingAccepted) {
    options.permissionWait = std::chrono::milliseconds(1500);
    options.readDeadline = std::chrono::milliseconds(3000);  // the silent relays must outlast their accept
    options.gap = std::chrono::milliseconds(300);
    const int before = openDescriptors();
    startHook();

    std::mutex mu;
    std::map<std::string, std::vector<int>> seen;
    std::uint64_t ordinary = 0;
    hook->setEventObserver([&](const HookEvent& e) {
        std::lock_guard<std::mutex> lock(mu);
        seen[e.sessionId].push_back(std::stoi(e.toolUseId.value_or("-1")));
        ++ordinary;
    });

    constexpr int kClients = 300, kEvents = 4;
    std::atomic<int> laterStops{0};
    std::atomic<int> finished{0}, replies{0}, doubleReplies{0}, refusedConnects{0};
    std::vector<std::thread> clients;
    std::atomic<bool> go{false};
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            while (!go.load()) std::this_thread::yield();
            // Staggered over about 600 ms, so the flood overlaps the silent relays' hold and its end.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * c));
            const std::string session = "c" + std::to_string(c);
            for (int k = 0; k < kEvents; ++k) {
                int fd = dial(options.socketPath);
                if (fd < 0) {
                    ++refusedConnects;
                    continue;
                }
                // Slow relays hold their reader, so the reader cap is passed.
                if (c % 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                Json m = {{"hook_event_name", k == 0 ? "UserPromptSubmit" : "PreToolUse"},
                          {"session_id", session},
                          {"cwd", "/w/" + session},
                          {"tool_name", "Read"},
                          {"tool_input", {{"file_path", "/w/f" + std::to_string(k)}}},
                          {"tool_use_id", std::to_string(k)}};  // its place in the session's order
                sendLine(fd, m);
                ::close(fd);
            }
            if (c % 5 == 0) {
                int fd = dial(options.socketPath);
                if (fd >= 0) {
                    sendLine(fd, {{"hook_event_name", "PermissionRequest"},
                                  {"session_id", session},
                                  {"cwd", "/w/" + session},
                                  {"tool_name", "Bash"},
                                  {"tool_input", {{"command", "echo " + session}}},
                                  {"tool_use_id", "99"}});
                    if (c % 10 == 0) {
                        // This relay goes away without waiting, a moment after its request.
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    } else {
                        // Some sessions move on while their request waits: a Stop settles it.
                        std::thread later;
                        if (c % 15 == 5) {
                            later = std::thread([&, session] {
                                // The flood's shape: the Stop follows its request a moment later.
                                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                                int s2 = dial(options.socketPath);
                                if (s2 < 0) return;
                                ++laterStops;
                                sendLine(s2, {{"hook_event_name", "Stop"},
                                              {"session_id", session},
                                              {"cwd", "/w/" + session},
                                              {"tool_use_id", "100"}});
                                ::close(s2);
                            });
                        }
                        std::string got;
                        char buf[512];
                        ssize_t n;
                        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, std::size_t(n));
                        int lines = int(std::count(got.begin(), got.end(), '\n'));
                        if (lines >= 1) ++replies;
                        if (lines > 1) ++doubleReplies;
                        if (later.joinable()) later.join();
                    }
                    ::close(fd);
                }
            }
            ++finished;
        });
    }

    // Relays that connect and send nothing hold every reader for a while: the ones beyond the cap
    // are closed at once, and the numbers they hold come back as no-ops when they give up.
    constexpr int kSilent = 40;
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) silent.push_back(dial(options.socketPath));
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] { return hook->stats().accepted.load() + hook->stats().refusedBusy.load() == kSilent; }));
    EXPECT_EQ(hook->stats().refusedBusy.load(), std::uint64_t(kSilent - 32));
    std::thread closer([&] {
        // The flood's shape: the silent relays give up 150 ms into it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (int fd : silent) ::close(fd);
    });

    go = true;
    int decided = 0;
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] {
            if (board->approval() && decided % 3 != 2) {
                hook->decide(HookAnswer::Allow, board->approval()->id);
                ++decided;
            } else if (board->approval()) {
                ++decided;  // leave this one to its time-out or its relay
            }
            return finished.load() == kClients;
        },
        60000));
    for (auto& t : clients) t.join();
    closer.join();
    // Let the last hand-overs, time-outs and reply writes settle.
    VELMOR_WAIT_TRUE(!board->approval() && hook->approvals().empty(), 5000);
    hook->waitForReaders();
    const auto& st = hook->stats();
    // Every accepted connection is handed over, and every queued request ends, on the main thread.
    VELMOR_WAIT_EQ(st.recorded.load() + st.permissionsSeen.load() + st.badMessages.load(), st.accepted.load(),
                   30000);
    VELMOR_WAIT_EQ(st.queued.load(), st.requestsEnded.load(), 30000);

    std::printf("flood: accepted %llu, refused busy %llu, queued %llu, replies %d\n",
                (unsigned long long)st.accepted.load(), (unsigned long long)st.refusedBusy.load(),
                (unsigned long long)st.queued.load(), replies.load());
    EXPECT_EQ(refusedConnects.load(), 0);
    EXPECT_GT(st.accepted.load(), std::uint64_t(kClients));
    // Every accepted connection was handed over exactly once.
    EXPECT_EQ(st.recorded.load() + st.permissionsSeen.load() + st.badMessages.load(), st.accepted.load());
    EXPECT_EQ(st.recorded.load(), ordinary);
    EXPECT_EQ(st.accepted.load() + st.refusedBusy.load(),
              std::uint64_t(kClients * kEvents + kClients / 5 + laterStops.load() + kSilent));
    EXPECT_GE(st.badMessages.load(), 32u);
    EXPECT_GT(ordinary, std::uint64_t(kClients));
    for (const auto& [session, ns] : seen) {
        for (std::size_t i = 1; i < ns.size(); ++i) EXPECT_LT(ns[i - 1], ns[i]) << session;
    }
    // Every queued request ended once; a relay never got two lines.
    EXPECT_EQ(st.queued.load(), st.requestsEnded.load());
    EXPECT_EQ(doubleReplies.load(), 0);
    EXPECT_LE(replies.load(), decided);

    hook->stop();
    VELMOR_WAIT_EQ(openDescriptors(), before, 30000);
}
