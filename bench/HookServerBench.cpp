// Hook events per second from relay connections to the sessions board, and the delay of one event
// under that load (send to board, 50th and 99th percentile). Eight relay threads each open one
// connection per event, as velmor-hook does; the main thread runs the application's event loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/hookserver/VelmorHook.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using velmor::HookEvent;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int dial(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_HookEventsSocketToBoard(benchmark::State& state) {
    const int kThreads = int(state.range(0));
    const int kPerThread = int(state.range(1));
    char tmpl[] = "/tmp/velmor-hookbench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);

    velmor::VelmorBoard::Deps bo;
    bo.sessionLogPath = root + "/terminal-sessions.jsonl";
    velmor::VelmorBoard board(bo);
    velmor::VelmorHook::Options ho;
    ho.socketPath = root + "/velmor.sock";
    // The bench's relays are threads of this one process.
    ho.maxReadersPerPeer = ho.maxReaders;
    velmor::VelmorHook hook(board, ho);
    std::vector<double> delaysUs;
    std::atomic<std::uint64_t> seen{0};
    hook.setEventObserver([&](const HookEvent& e) {
        delaysUs.push_back(double(nowNs() - std::stoll(e.toolUseId.value_or("0"))) / 1000.0);
        ++seen;
    });
    hook.start();
    while (!hook.listening()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::uint64_t total = 0;
    for (auto _ : state) {
        const std::uint64_t seenBefore = seen.load();
        const std::uint64_t refusedBefore = hook.stats().refusedBusy.load();
        std::atomic<int> relaysLeft{kThreads};
        std::vector<std::thread> relays;
        for (int t = 0; t < kThreads; ++t) {
            relays.emplace_back([&, t] {
                const std::string session = "bench-" + std::to_string(t);
                for (int i = 0; i < kPerThread; ++i) {
                    Json m = {{"hook_event_name", i % 2 ? "PostToolUse" : "PreToolUse"},
                              {"session_id", session},
                              {"cwd", "/home/user/projects/app"},
                              {"term_program", "kitty"},
                              {"bundle_id", "kitty"},
                              {"tool_name", "Bash"},
                              {"tool_input",
                               {{"command", "npm test -- --runInBand src/components"},
                                {"description", "Run tests"}}},
                              {"tool_response",
                               {{"stdout", "PASS src/a.test.js\nPASS src/b.test.js\n"}, {"exit_code", 0}}},
                              {"tool_use_id",
                               std::to_string(nowNs())}};  // when it was sent, read back by the observer
                    std::string line = m.dump() + "\n";
                    int fd = dial(ho.socketPath);
                    if (fd < 0) continue;
                    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                    ::close(fd);
                }
                --relaysLeft;
            });
        }
        // Done when the relays have finished and every event the server took has reached the
        // board; connections closed because all readers were busy are counted apart.
        auto started = Clock::now();
        while (true) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (relaysLeft.load() == 0) {
                std::uint64_t refused = hook.stats().refusedBusy.load() - refusedBefore;
                if (seen.load() - seenBefore + refused >= std::uint64_t(kThreads * kPerThread)) break;
            }
            if (Clock::now() - started > std::chrono::seconds(30)) break;
        }
        for (auto& r : relays) r.join();
        total += std::uint64_t(kThreads * kPerThread) - (hook.stats().refusedBusy.load() - refusedBefore);
    }
    state.SetItemsProcessed(std::int64_t(seen.load()));
    std::sort(delaysUs.begin(), delaysUs.end());
    if (!delaysUs.empty()) {
        state.counters["p50_us"] = delaysUs[delaysUs.size() / 2];
        state.counters["p99_us"] = delaysUs[std::min(delaysUs.size() - 1, delaysUs.size() * 99 / 100)];
    }
    state.counters["lost"] = double(total - seen.load());  // taken by the server, never on the board
    state.counters["refused_busy"] = double(hook.stats().refusedBusy.load());
    hook.stop();
    std::filesystem::remove_all(root);
}
// (relay threads, events per thread)
BENCHMARK(BM_HookEventsSocketToBoard)
    ->Args({1, 2000})
    ->Args({8, 250})
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
