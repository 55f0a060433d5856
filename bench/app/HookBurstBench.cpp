// Hook events per second through the real hook server, sessions board and island (controller,
// views and the board's island source, offscreen), and the resident memory each session costs,
// at 10, 100 and 1,000 sessions side by side. Each session sends SessionStart, UserPromptSubmit,
// Stop and SessionEnd, one connection per event as the relay does (small boards go round again
// until about 4,000 events were sent); eight relay threads send at once. An iteration ends when
// every event has reached the board and the island has caught up.
//
// On a machine busy with other work the wall-clock rate measures that work too; the main thread's
// own time per event (main_us_per_event) does not.
//
// Targets: at least 10,000 events a second at every size; the 1,000-session rate at least half the
// 10-session rate; under 10 KB resident per session.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/QtClock.h"
#include "Velmor/hookserver/VelmorHook.h"
#include "Velmor/island/BoardIslandSource.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"

namespace {

using namespace velmor;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// Resident and peak resident memory of this process, in KiB.
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return 0;
}

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void sendLine(const std::string& path, const std::string& line) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buf[64];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    ::close(fd);
}

std::vector<std::string> sessionLines(int n, const std::string& tag) {
    std::vector<std::string> out;
    const std::string sid = tag + "-" + std::to_string(n);
    Json base = {{"session_id", sid},
                 {"cwd", "/home/user/projects/p" + std::to_string(n)},
                 {"term_program", "kitty"},
                 {"transcript_path", "/home/user/.claude/projects/p/" + sid + ".jsonl"}};
    for (const char* event : {"SessionStart", "UserPromptSubmit", "Stop", "SessionEnd"}) {
        Json m = base;
        m["hook_event_name"] = event;
        if (std::string(event) == "UserPromptSubmit") m["prompt"] = "Tidy the build files, please.";
        if (std::string(event) == "Stop")
            m["last_assistant_message"] = "I tidied the build files. Every target still builds.";
        out.push_back(m.dump() + "\n");
    }
    return out;
}

void BM_HookBurstThroughBoardAndIsland(benchmark::State& state) {
    const int sessions = int(state.range(0));
    constexpr int kSenders = 8;
    char tmpl[] = "/tmp/velmor-hookburst-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);

    QtClock clock;
    VelmorBoard::Options bo;
    bo.sessionLogPath = root + "/terminal-sessions.jsonl";
    bo.timers = &clock;
    VelmorBoard board(bo);
    VelmorHook::Options ho;
    ho.socketPath = root + "/velmor.sock";
    ho.timers = &clock;
    VelmorHook hook(board, ho);
    std::atomic<std::uint64_t> reached{0};
    VelmorIsland island;
    IslandNeighbours neighbours;
    BoardIslandSource source(board, hook, {}, {});
    IslandWindowController window(IslandContext{island, source, neighbours, clock}, IslandDesktop{});
    hook.start();
    while (!hook.listening()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 50; ++i) QApplication::processEvents();

    const long residentBefore = statusKb("VmRSS:");
    const std::size_t heapBefore = ::mallinfo2().uordblks;
    double seconds = 0;
    double mainCpu = 0;
    std::uint64_t events = 0;
    // Small boards go round several times (the same sessions starting again), so every size sends
    // about 4,000 events.
    const int rounds = std::max(1, 1000 / sessions);
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < sessions; ++i) lines.push_back(sessionLines(i, "bench"));
    QEventLoop loop;
    for (auto _ : state) {
        const std::uint64_t target = reached.load() + std::uint64_t(sessions) * 4 * std::uint64_t(rounds);
        // Quits once the last event reached the board and what it queued for the island has run.
        hook.setEventObserver([&, target](const std::string&, const Json&) {
            if (++reached == target)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // Units of work are one session's four events, round after round, so that eight senders
        // stay busy to the end however few sessions there are.
        std::atomic<int> nextUnit{0};
        const int units = sessions * rounds;
        const auto start = SteadyClock::now();
        const double cpuStart = threadCpuSeconds();
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; ++t) {
            senders.emplace_back([&] {
                for (int u = nextUnit++; u < units; u = nextUnit++)
                    for (const std::string& line : lines[std::size_t(u % sessions)])
                        sendLine(ho.socketPath, line);
            });
        }
        loop.exec();
        const auto end = SteadyClock::now();
        mainCpu += threadCpuSeconds() - cpuStart;
        for (auto& s : senders) s.join();
        seconds += std::chrono::duration<double>(end - start).count();
        events += std::uint64_t(sessions) * 4 * std::uint64_t(rounds);
    }
    const long residentAfter = statusKb("VmRSS:");
    const std::size_t heapAfter = ::mallinfo2().uordblks;
    state.counters["events_per_s"] = double(events) / seconds;
    // What the main thread spends per event, senders and readers aside: on a busy machine the rate
    // above also measures the other programs.
    state.counters["main_us_per_event"] = mainCpu * 1e6 / double(events);
    // Resident growth per session; on small boards the allocator's own growth dominates it, which
    // the heap in use after the burst (every session still on the board) does not.
    state.counters["kb_per_session"] = double(residentAfter - residentBefore) / double(sessions);
    state.counters["heap_kb_per_session"] =
        (double(heapAfter) - double(heapBefore)) / 1024.0 / double(sessions);
    state.counters["peak_mb"] = double(statusKb("VmHWM:")) / 1024.0;
    state.counters["board_sessions"] = double(board.sessions().size());
    state.counters["lost"] = double(events) - double(reached.load());
    hook.stop();
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_HookBurstThroughBoardAndIsland)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
