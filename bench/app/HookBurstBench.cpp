// Hook events per second through the real hook server, sessions board and island (controller,
// views and the board's island source, offscreen), and the resident memory each session costs,
// at 10 to 3,000 sessions side by side. Each session sends SessionStart, UserPromptSubmit, Stop and
// SessionEnd, one connection per event as the relay does (small boards go round again until about
// 4,000 events were sent). Eight sender processes send at once, through the C sender of
// hook_burst.py: the server gives each connecting process only its share of readers, as each real
// relay is a process of its own, so threads of this one process would be turned away. An
// iteration ends when every event the server took has reached the board and the island has caught
// up; "refused_busy" and "refused_crowding" count the connections the server turned away (all its
// readers busy; the sending process held its share), which must stay 0.
//
// On a machine busy with other work the wall-clock rate measures that work too; the main thread's
// own time per event (main_us_per_event) does not.
//
// Memory is the process's anonymous resident memory (RssAnon: the heap and every other private
// page, not the program's and libraries' file pages that the first burst faults in) and the heap in
// use over all of malloc's arenas. Each size starts on fresh objects with a small burst and then a
// warm-up burst of its own size (other sessions), freed pages handed back before each reading: what
// a first burst of any size costs (Qt's caches, the island's first drawing, the readers' arenas)
// is paid before the figures, so a size's growth does not depend on the sizes run before it. The
// first small burst of the process is printed on a line of its own, and the slope between sizes
// beside each size's own growth per session.
//
// Targets: at least 10,000 events a second at every size; the 1,000-session rate at least half the
// 10-session rate; under 10 KB a session.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/QtClock.h"
#include "Velmor/hookserver/VelmorHook.h"
#include "Velmor/island/BoardIslandSource.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "VelmorBuildPaths.h"
#include "tests/app/island/QuietNeighbours.h"

namespace {

using namespace velmor;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// A field of this process's status (resident memory and the like), in KiB.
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

// The sender program's path, beside the benchmarks.
const std::string kSender = std::string(VELMOR_BIN_DIR) + "/bench-support/hook-burst-sender";

// Sessions of the small burst each size starts with.
constexpr int kWarmSessions = 10;

struct Memory {
    long anonKb = 0;
    double heapKb = 0;
};

// Taken once what the last burst left queued has run (deleted connections among it) and the
// allocator handed back its free pages, so pages an earlier size freed are not counted as taken (or
// as already there) by this one.
Memory memoryNow() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    ::malloc_trim(0);
    const struct mallinfo2 heap = ::mallinfo2();  // summed over every arena
    return {statusKb("RssAnon:"), double(heap.uordblks + heap.hblkhd) / 1024.0};
}

// Growth over each size's burst, by size, and the first small burst's growth, for main's lines.
std::map<int, Memory>& grown() {
    static std::map<int, Memory> figures;
    return figures;
}
std::optional<Memory>& firstBurst() {
    static std::optional<Memory> figure;
    return figure;
}

void writeEvents(const std::string& path, int sessions, int rounds, const std::string& tag) {
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < sessions; ++i) lines.push_back(sessionLines(i, tag));
    std::ofstream out(path);
    for (int r = 0; r < rounds; ++r)
        for (const auto& session : lines)
            for (const std::string& line : session) out << line;
}

void BM_HookBurstThroughBoardAndIsland(benchmark::State& state) {
    const int sessions = int(state.range(0));
    constexpr int kSenders = 8;
    constexpr int kPerSession = 4;
    if (::access(kSender.c_str(), X_OK) != 0) return state.SkipWithError("no hook-burst-sender: build it");
    char tmpl[] = "/tmp/velmor-hookburst-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);

    QtClock clock;
    VelmorBoard::Deps bo;
    bo.sessionLogPath = root + "/terminal-sessions.jsonl";
    bo.timers = &clock;
    VelmorBoard board(bo);
    VelmorHook::Options ho;
    ho.socketPath = root + "/velmor.sock";
    ho.timers = &clock;
    VelmorHook hook(board, ho);
    std::uint64_t reached = 0;
    VelmorIsland island;
    VelmorNotch notch{island};
    IslandNeighbours neighbours(test::quietNeighbours());
    BoardIslandSource source(
        {.board = board, .hook = hook, .helperAnswer = {}, .activate = {}, .takeMeTo = {}, .hookOn = {}});
    IslandWindowController window(IslandContext{island, source, neighbours, clock, notch}, IslandDesktop{});
    hook.start();
    while (!hook.listening()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 50; ++i) QApplication::processEvents();

    // Small boards go round several times (the same sessions starting again), so every size sends
    // about 4,000 events; the sender takes a session's four lines at a time, in order.
    const int rounds = std::max(1, 1000 / sessions);
    const std::string eventsPath = root + "/events.jsonl";
    writeEvents(eventsPath, sessions, rounds, "bench");
    const std::string firstPath = root + "/first.jsonl";
    writeEvents(firstPath, kWarmSessions, 1, "first");
    const std::string warmPath = root + "/warm.jsonl";
    writeEvents(warmPath, sessions, rounds, "warm");
    const std::uint64_t perIteration = std::uint64_t(sessions) * kPerSession * std::uint64_t(rounds);

    QEventLoop loop;
    struct Burst {
        bool ok = false;
        const char* fault = nullptr;
        double seconds = 0;
        double mainCpu = 0;
        std::uint64_t events = 0, refusedBusy = 0, refusedCrowding = 0;
    };
    // Sends the events of `path` and waits until every one the server took reached the board.
    const auto burst = [&](const std::string& path) {
        Burst b;
        const VelmorHook::Stats& stats = hook.stats();
        const std::uint64_t acceptedBefore = stats.accepted;
        const std::uint64_t busyBefore = stats.refusedBusy;
        const std::uint64_t crowdingBefore = stats.refusedCrowding;
        const std::uint64_t reachedBefore = reached;
        bool sent = false;
        bool done = false;
        // Done once the sender is through and every event the server took reached the board; what
        // the board queued for the island has run by the time the quit is taken.
        const auto maybeDone = [&] {
            if (done || !sent || reached - reachedBefore < stats.accepted - acceptedBefore) return;
            done = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        };
        hook.setEventObserver([&](const HookEvent&) {
            ++reached;
            maybeDone();
        });
        QProcess sender;
        QObject::connect(&sender, &QProcess::finished, &loop, [&] {
            sent = true;
            maybeDone();
        });
        const auto start = SteadyClock::now();
        sender.start(QString::fromStdString(kSender),
                     {QString::fromStdString(ho.socketPath), QString::fromStdString(path),
                      QString::number(kPerSession), QString::number(kSenders)});
        const double cpuStart = threadCpuSeconds();
        // Only a fault ends the wait here: the figures of such a run are not printed.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(120000);
        loop.exec();
        const auto end = SteadyClock::now();
        hook.setEventObserver({});
        b.mainCpu = threadCpuSeconds() - cpuStart;
        if (!done) {
            b.fault = "events taken by the server never reached the board";
            return b;
        }
        if (sender.exitStatus() != QProcess::NormalExit || sender.exitCode() != 0) {
            b.fault = "the sender failed";
            return b;
        }
        b.ok = true;
        b.seconds = std::chrono::duration<double>(end - start).count();
        b.events = reached - reachedBefore;
        b.refusedBusy = stats.refusedBusy - busyBefore;
        b.refusedCrowding = stats.refusedCrowding - crowdingBefore;
        return b;
    };

    // The warm-up: what a first burst of these objects costs is paid here, before the figures.
    const Memory cold = memoryNow();
    if (const Burst first = burst(firstPath); !first.ok) return state.SkipWithError(first.fault);
    const Memory small = memoryNow();
    if (!firstBurst()) firstBurst() = Memory{small.anonKb - cold.anonKb, small.heapKb - cold.heapKb};
    if (const Burst warm = burst(warmPath); !warm.ok) return state.SkipWithError(warm.fault);
    const Memory before = memoryNow();

    double seconds = 0;
    double mainCpu = 0;
    std::uint64_t events = 0;
    std::uint64_t refusedBusy = 0;
    std::uint64_t refusedCrowding = 0;
    for (auto _ : state) {
        const Burst b = burst(eventsPath);
        if (!b.ok) {
            state.SkipWithError(b.fault);
            break;
        }
        seconds += b.seconds;
        mainCpu += b.mainCpu;
        events += b.events;
        refusedBusy += b.refusedBusy;
        refusedCrowding += b.refusedCrowding;
    }
    const Memory after = memoryNow();
    grown()[sessions] = Memory{after.anonKb - before.anonKb, after.heapKb - before.heapKb};
    state.counters["events_per_s"] = double(events) / seconds;
    // What the main thread spends per event, senders and readers aside: on a busy machine the rate
    // above also measures the other programs.
    state.counters["main_us_per_event"] = mainCpu * 1e6 / double(events);
    // Growth over this size's burst, every session still on the board, divided by its sessions.
    state.counters["anon_kb_per_session"] = double(after.anonKb - before.anonKb) / double(sessions);
    state.counters["heap_kb_per_session"] = (after.heapKb - before.heapKb) / double(sessions);
    state.counters["peak_mb"] = double(statusKb("VmHWM:")) / 1024.0;
    state.counters["threads"] = double(statusKb("Threads:"));
    state.counters["board_sessions"] = double(board.sessions().size());
    state.counters["refused_busy"] = double(refusedBusy);
    state.counters["refused_crowding"] = double(refusedCrowding);
    state.counters["lost"] = double(perIteration * std::uint64_t(state.iterations())) - double(events);
    hook.stop();
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_HookBurstThroughBoardAndIsland)
    ->Arg(10)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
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
    if (const auto& first = firstBurst())
        std::printf("first burst of the process (%d sessions, once): %+ld KiB anonymous, %+.0f KiB heap\n",
                    kWarmSessions, first->anonKb, first->heapKb);
    const auto& sizes = grown();
    for (auto at = sizes.begin(); at != sizes.end() && std::next(at) != sizes.end(); ++at) {
        const auto& [from, low] = *at;
        const auto& [to, high] = *std::next(at);
        const double anon = double(high.anonKb - low.anonKb) / double(to - from);
        const double heap = (high.heapKb - low.heapKb) / double(to - from);
        std::printf(
            "per session from %d to %d sessions: %.2f KiB anonymous, %.2f KiB heap (target under "
            "10 KB: %s)\n",
            from, to, anon, heap, std::max(anon, heap) * 1024.0 < 10000.0 ? "met" : "NOT met");
    }
    return 0;
}
