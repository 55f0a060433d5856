// The idle cost of the island: with no session and the pointer far from the island, the main
// thread should not wake up at all. Starts the island on the real clock, moves the pointer to the
// far corner of the screen, lets start-up settle (the prewarm ends 3.7 s in), then counts the main
// thread's wake-ups (voluntary context switches) and CPU time over a window, and reports resident
// memory. Run under a display (xvfb-run); prints one JSON line. The island alone, main thread
// only: the whole application at rest is measured by tools/app-idle-cost.py.
//
//   IslandIdleBench [seconds]
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "Velmor/core/QtClock.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "bench/app/IslandBenchBoard.h"

namespace {

long statusField(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    using namespace velmor;
    QtClock clock;
    VelmorIsland island;
    bench::IslandBenchBoard board;
    IslandNeighbours neighbours;
    IslandWindowController window(IslandContext{island, board, neighbours, clock}, IslandDesktop{});
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCursor::setPos(screen.bottomRight() - QPoint(5, 5));

    const std::string self = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/status";
    long switchesBefore = 0;
    double cpuBefore = 0;
    QTimer::singleShot(5000, [&] {
        switchesBefore = statusField(self, "voluntary_ctxt_switches:");
        cpuBefore = threadCpuSeconds();
        QTimer::singleShot(seconds * 1000, [&] {
            // This timer's own wake-up is the one expected.
            const long switches = statusField(self, "voluntary_ctxt_switches:") - switchesBefore - 1;
            const double cpu = threadCpuSeconds() - cpuBefore;
            const long rssKb = statusField("/proc/self/status", "VmRSS:");
            std::printf(
                "{\"seconds\":%d,\"wakeupsPerMinute\":%.1f,\"cpuMsPerMinute\":%.3f,\"rssKiB\":%ld,"
                "\"polling\":%s,\"mode\":\"%s\"}\n",
                seconds, switches * 60.0 / seconds, cpu * 60000.0 / seconds, rssKb,
                window.controller().polling() ? "true" : "false",
                std::string(rawValue(island.mode())).c_str());
            app.quit();
        });
    });
    return app.exec();
}
