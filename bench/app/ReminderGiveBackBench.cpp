// Quitting hands every pending reminder to a system timer of its own: a notice file and one
// StartTransientUnit call per reminder, with about a second for all of them. This times 64 such
// hand-overs on a private session bus, against a stand-in user manager that answers each call at
// once, so the figure is Velmor's own share (files and D-Bus round trips), not systemd's.
//
//   ReminderGiveBackBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "Velmor/reminders/ReminderHandover.h"
#include "platform/usertimers/UserTimers.h"

namespace {

using namespace velmor;

class StandInManager : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() != "StartTransientUnit") return false;
        ++calls;
        c.send(m.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/systemd1/job/1"))));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    int calls = 0;
};

void GiveBack64(benchmark::State& state) {
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon.waitForReadyRead(5000)) {
        state.SkipWithError("dbus-daemon did not start");
        return;
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QDBusConnection service = QDBusConnection::connectToBus(address, "stand-in-manager");
    StandInManager manager;
    service.registerVirtualObject("/org/freedesktop/systemd1", &manager);
    service.registerService("org.freedesktop.systemd1");
    const auto owned = makeUserTimers(QDBusConnection::connectToBus(address, "giveback-app"));
    UserTimers& timers = *owned;
    if (!timers.available()) {
        state.SkipWithError("the stand-in manager is not on the bus");
        return;
    }
    QTemporaryDir dir;
    ReminderHandover handover(dir.path().toStdString());
    const double due = 1.8e9;
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // As the application gives back: every notice written, then every timer asked at once.
        std::vector<UserTimers::Timer> asked;
        for (int i = 0; i < 64; ++i) {
            const std::string token = ReminderHandover::newToken();
            const VelmorNotice notice{"job" + std::to_string(i) + "@2027-01-15T08:00:00Z", "Reminder",
                                      "Stand up and stretch", due + i, std::string("velmor-reminder.wav")};
            if (!handover.writeNotice(token, notice).isOk()) continue;
            const QString qtoken = QString::fromStdString(token);
            asked.push_back(
                {qtoken, notice.date, "/usr/bin/Velmor", {"--notify-reminder", qtoken}, {"HOME=/home/u"}});
        }
        int made = 0;
        for (const auto& answer : timers.startAll(asked, start + std::chrono::seconds(1)))
            if (!answer) ++made;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        if (made != 64) state.SkipWithError("a timer was not made");
    }
    state.counters["timers"] = 64;
    state.counters["worst_ms"] = worst * 1000;
    std::printf("giveBack with 64 timers: worst %.1f ms of a 1000 ms budget\n", worst * 1000);
    daemon.kill();
    daemon.waitForFinished(2000);
}
BENCHMARK(GiveBack64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The notice files alone: the share of giveBack that is not D-Bus.
void NoticeFiles64(benchmark::State& state) {
    QTemporaryDir dir;
    ReminderHandover handover(dir.path().toStdString());
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            const VelmorNotice notice{"job" + std::to_string(i) + "@2027-01-15T08:00:00Z", "Reminder",
                                      "Stand up and stretch", 1.8e9 + i, std::string("velmor-reminder.wav")};
            benchmark::DoNotOptimize(handover.writeNotice(ReminderHandover::newToken(), notice));
        }
    }
}
BENCHMARK(NoticeFiles64)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
