// The idle cost of the floating character: the panel shown with a resting drop and the pointer far
// away, then hidden by its switch. Over each window it counts the main thread's wake-ups (voluntary
// context switches), its CPU time and the drop's renders, and reports the bytes of the drop's
// picture. Run under a display (tools/character-idle-cost.sh starts Xvfb); prints one JSON line.
//
//   CharacterIdleBench [seconds]
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/core/QtClock.h"
#include "platform/panelhints/PanelHints.h"

namespace {

long statusField(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void wait(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    using namespace velmor;
    QtClock clock;
    VelmorDropEnvironment drops;
    drops.setClock(&clock);
    QTemporaryDir dir;
    QSettings settings(dir.filePath("Velmor.conf"), QSettings::IniFormat);
    auto hints = makePanelHints();
    VelmorFloating::Deps deps;
    deps.settings = &settings;
    deps.hints = hints.get();
    deps.drops = &drops;
    VelmorFloating floating(deps);
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().topRight() + QPoint(-5, 5));
    floating.start();
    wait(4);  // the first 2.5 s animate, then the drop settles

    const std::string self = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/status";
    auto measure = [&](double s, long& wakeups, double& cpu, int& renders) {
        const long w0 = statusField(self, "voluntary_ctxt_switches:");
        const double c0 = threadCpuSeconds();
        const int r0 = floating.drop()->renders();
        wait(s);
        wakeups = statusField(self, "voluntary_ctxt_switches:") - w0;
        cpu = threadCpuSeconds() - c0;
        renders = floating.drop()->renders() - r0;
    };
    long shownWakeups = 0, hiddenWakeups = 0;
    double shownCpu = 0, hiddenCpu = 0;
    int shownRenders = 0, hiddenRenders = 0;
    measure(seconds, shownWakeups, shownCpu, shownRenders);
    const bool linked = floating.drop()->clock().linked();
    floating.settings().setOn(false);
    wait(0.5);
    measure(seconds, hiddenWakeups, hiddenCpu, hiddenRenders);
    const QImage& picture = floating.drop()->picture();
    std::printf(
        "{\"seconds\": %d, \"shown\": {\"wakeups_per_min\": %.1f, \"cpu_ms\": %.1f, \"renders\": %d, "
        "\"linked\": %s}, \"hidden\": {\"wakeups_per_min\": %.1f, \"cpu_ms\": %.1f, \"renders\": %d, "
        "\"polling\": %s}, \"picture_bytes\": %lld}\n",
        seconds, shownWakeups * 60.0 / seconds, shownCpu * 1000, shownRenders, linked ? "true" : "false",
        hiddenWakeups * 60.0 / seconds, hiddenCpu * 1000, hiddenRenders,
        floating.polling() ? "true" : "false", static_cast<long long>(picture.sizeInBytes()));
    return 0;
}
