// The idle cost of the island as a person meets it: the island on the real clock with the
// desktop's pointer monitor, resting (no session) and open on a page (as Getting started leaves
// it on a first run), with the pointer parked at the screen's centre, moving back and forth
// across the screen's middle row, and parked far away in the bottom-right corner. The pointer is
// moved with XTest, which the desktop reports as raw motion as it does a mouse's (a warp is not
// reported). Each case lets start-up settle (the prewarm ends 3.7 s in), then counts the wake-ups
// (context switches) and CPU time of every thread but the one moving the pointer, and reports
// resident memory. Run under a display (xvfb-run); prints one JSON line per case. The whole
// application at rest is measured by tools/app-idle-cost.py.
//
//   IslandIdleBench [seconds] [rest|first-run]... [centre|moving|far]...
#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Velmor/core/QtClock.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "bench/app/IslandBenchBoard.h"
#include "platform/crossings/PointerCrossings.h"
#include "platform/pointer/PointerMonitor.h"
#include "tests/app/island/QuietNeighbours.h"
#include "tests/support/XTestMouse.h"

namespace {

using velmor::test::XTestMouse;

struct ThreadCount {
    std::string name;
    long switches = 0;
    long ticks = 0;  // user + system CPU
};

std::string field(const std::string& text, const std::string& key) {
    const auto at = text.find("\n" + key);
    if (at == std::string::npos) return {};
    const auto start = at + 1 + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

std::map<long, ThreadCount> threads() {
    std::map<long, ThreadCount> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream statusFile(base + "/status");
        std::stringstream status;
        status << "\n" << statusFile.rdbuf();
        ThreadCount t;
        t.name = field(status.str(), "Name:\t");
        const std::string v = field(status.str(), "voluntary_ctxt_switches:\t");
        const std::string n = field(status.str(), "nonvoluntary_ctxt_switches:\t");
        t.switches = (v.empty() ? 0 : std::stol(v)) + (n.empty() ? 0 : std::stol(n));
        std::ifstream statFile(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string word;
        for (int i = 0; i < 11 && rest >> word; ++i) {
        }
        long utime = 0, stime = 0;
        rest >> utime >> stime;
        t.ticks = utime + stime;
        out[std::stol(entry->d_name)] = t;
    }
    closedir(dir);
    return out;
}

long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    }
    return -1;
}

// Runs the event loop for `ms` milliseconds.
void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(ms - static_cast<int>(t.elapsed()), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void runCase(const std::string& state, const std::string& pointer, int seconds, XTestMouse& mouse) {
    using namespace velmor;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint centre = screen.center();
    const QPoint far = screen.bottomRight() - QPoint(5, 5);
    mouse.put(far.x(), far.y());

    QtClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    bench::IslandBenchBoard board;
    IslandNeighbours neighbours(test::quietNeighbours());
    IslandWindowController window(
        IslandContext{island, board, neighbours, clock, notch},
        IslandDesktop{
            .pointer = makePointerMonitor(), .sleep = nullptr, .crossings = makePointerCrossings()});
    if (state == "first-run") {
        window.controller().fsm().setState(IslandStateMachine::State::Home);
        window.controller().expand(IslandView::Page);
    }
    // The pointer comes to its place over the island, as a person's often does.
    mouse.glide(centre.x(), centre.y());
    mouse.glide(centre.x(), screen.top() + 10);
    const QPoint rest = pointer == "far" ? far : centre;
    mouse.glide(rest.x(), rest.y());
    runFor(5000);

    std::atomic<bool> stop{false};
    std::atomic<long> moverTid{0};
    std::thread mover;
    if (pointer == "moving") {
        mover = std::thread([&] {
            moverTid = ::syscall(SYS_gettid);
            while (!stop) {
                if (!mouse.glide(screen.left() + 40, centre.y(), &stop)) break;
                if (!mouse.glide(screen.right() - 40, centre.y(), &stop)) break;
            }
        });
        while (moverTid == 0) std::this_thread::yield();
    }
    const auto before = threads();
    QElapsedTimer span;
    span.start();
    runFor(seconds * 1000);
    const auto after = threads();
    const double minutes = static_cast<double>(span.elapsed()) / 60000.0;
    stop = true;
    if (mover.joinable()) mover.join();

    // The end of the window's own timer is the one wake-up expected.
    long switches = -1, ticks = 0;
    std::map<std::string, long> byName;
    for (const auto& [tid, t] : after) {
        if (tid == moverTid) continue;
        const auto old = before.find(tid);
        const long s = t.switches - (old == before.end() ? 0 : old->second.switches);
        switches += s;
        ticks += t.ticks - (old == before.end() ? 0 : old->second.ticks);
        if (s > 0) byName[t.name] += s;
    }
    std::string perThread;
    for (const auto& [name, n] : byName) {
        if (!perThread.empty()) perThread += ",";
        char item[160];
        std::snprintf(item, sizeof item, "\"%s\":%.0f", name.c_str(), n / minutes);
        perThread += item;
    }
    std::printf(
        "{\"state\":\"%s\",\"pointer\":\"%s\",\"seconds\":%d,\"wakeupsPerMinute\":%.1f,\"cpuMsPerMinute\":%."
        "1f,"
        "\"threads\":{%s},\"rssKiB\":%ld,\"polling\":%s,\"mode\":\"%s\"}\n",
        state.c_str(), pointer.c_str(), seconds, switches / minutes,
        ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / minutes, perThread.c_str(),
        statusKiB("VmRSS:"), window.controller().polling() ? "true" : "false",
        std::string(rawValue(island.mode())).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int seconds = 20;
    std::vector<std::string> states, pointers;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "rest" || word == "first-run") {
            states.push_back(word);
        } else if (word == "centre" || word == "moving" || word == "far") {
            pointers.push_back(word);
        } else if (std::atoi(argv[i]) > 0) {
            seconds = std::atoi(argv[i]);
        }
    }
    if (states.empty()) states = {"rest", "first-run"};
    if (pointers.empty()) pointers = {"centre", "moving", "far"};
    XTestMouse mouse;
    if (!mouse.ok()) {
        std::fprintf(stderr, "IslandIdleBench: needs an X display with the XTest extension\n");
        return 2;
    }
    for (const auto& state : states) {
        for (const auto& pointer : pointers) runCase(state, pointer, seconds, mouse);
    }
    return 0;
}
