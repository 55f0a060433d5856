// The calendar reader over the real evolution-data-server, started on a private session bus over a
// private home holding 5,000 events (50 a day over 100 days, a tenth of them recurring weekly, some
// with attendees) and 1,000 tasks. Per call of `soon` (the stage's minute check) and `writeDay`
// (today's file): the wall time until the answer is in, and the main thread's own CPU time in that
// call ("main_ms"). The reading runs on the store's thread, so the main thread only asks and takes
// the answer: soon's main_ms should stay under 2 ms; writeDay's, which also turns the day into JSON
// and writes the file there, under 15 ms. Then each call side by side with the bare libecal queries
// of the same windows, run straight on the main thread with clients already open, in turn in one
// loop: "ratio" is the reader's wall time over the bare queries' (above 1: the reader costs more
// than libecal alone; target at most 1.2), and the label says whether the target is met. The reader
// sends the reminders' query before it reads the events, so the service works on both at once; the
// bare queries run one after the other, as a plain synchronous caller runs them.
//
// libecal's headers come first: Qt's `signals` keyword must not meet GLib's field of that name.

#include <libecal/libecal.h>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Velmor/reminders/VelmorCalendar.h"

extern char** environ;

namespace {

using namespace velmor;
namespace fs = std::filesystem;

constexpr int kEvents = 5000;
constexpr int kTasks = 1000;

double threadMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string utcStamp(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyyMMdd'T'HHmmss'Z'").toStdString();
}

// A private home with the calendar and task list the services read, and a session bus on which
// they start; both go at the end.
struct PrivateCalendarHome {
    std::string home;
    pid_t bus = -1;

    PrivateCalendarHome() {
        char tmpl[] = "/tmp/velmor-calendar-bench-XXXXXX";
        home = ::mkdtemp(tmpl);
        writeCalendars();
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"HOME", home},
                 {"XDG_RUNTIME_DIR", home + "/run"},
                 {"XDG_DATA_HOME", home + "/.local/share"},
                 {"XDG_CONFIG_HOME", home + "/.config"},
                 {"XDG_CACHE_HOME", home + "/.cache"},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/run/bus"}})
            ::setenv(key, value.c_str(), 1);
        fs::create_directories(home + "/run");
        fs::permissions(home + "/run", fs::perms::owner_all);
        const std::string address = "--address=unix:path=" + home + "/run/bus";
        const char* argv[] = {"dbus-daemon", "--session",     "--nofork",
                              "--nopidfile", address.c_str(), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // the services it starts join its group
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawnp(&bus, "dbus-daemon", nullptr, &attr, const_cast<char**>(argv), environ) != 0)
            bus = -1;
        posix_spawnattr_destroy(&attr);
        for (int i = 0; i < 500 && !fs::exists(home + "/run/bus"); ++i) ::usleep(10000);
    }

    ~PrivateCalendarHome() {
        if (bus > 0) {
            ::killpg(bus, SIGTERM);
            ::waitpid(bus, nullptr, 0);
            for (int i = 0; i < 200 && ::killpg(bus, 0) == 0; ++i) ::usleep(50000);
            ::killpg(bus, SIGKILL);
        }
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    void writeCalendars() const {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 day0 = now - now % 86400 - 50 * 86400;
        std::ostringstream events;
        events << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmor bench//EN\r\n";
        for (int i = 0; i < kEvents; ++i) {
            const qint64 start = day0 + (i / 50) * 86400 + 7 * 3600 + (i % 50) * 17 * 60;
            events << "BEGIN:VEVENT\r\nUID:event-" << i << "\r\nSUMMARY:Meeting " << i
                   << "\r\nDTSTAMP:" << utcStamp(now) << "\r\nDTSTART:" << utcStamp(start)
                   << "\r\nDTEND:" << utcStamp(start + 1800) << "\r\n";
            if (i % 10 == 0) events << "RRULE:FREQ=WEEKLY;COUNT=20\r\n";
            if (i % 7 == 0)
                events << "ORGANIZER:mailto:boss@example.com\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example."
                          "com\r\n";
            events << "END:VEVENT\r\n";
        }
        events << "END:VCALENDAR\r\n";
        std::ostringstream tasks;
        tasks << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmor bench//EN\r\n";
        for (int i = 0; i < kTasks; ++i) {
            tasks << "BEGIN:VTODO\r\nUID:task-" << i << "\r\nSUMMARY:Task " << i
                  << "\r\nDUE:" << utcStamp(day0 + (i % 100) * 86400 + (i % 24) * 3600) << "\r\n";
            if (i % 10 == 0) tasks << "STATUS:COMPLETED\r\nCOMPLETED:" << utcStamp(now) << "\r\n";
            tasks << "END:VTODO\r\n";
        }
        tasks << "END:VCALENDAR\r\n";
        const std::string data = home + "/.local/share/evolution/";
        fs::create_directories(data + "calendar/system");
        fs::create_directories(data + "tasks/system");
        std::ofstream(data + "calendar/system/calendar.ics") << events.str();
        std::ofstream(data + "tasks/system/tasks.ics") << tasks.str();
    }
};

PrivateCalendarHome* g_home = nullptr;

struct Reader {
    std::string data;
    std::unique_ptr<VelmorCalendar> calendar;

    Reader() : data(g_home->home + "/folder/data") {
        fs::create_directories(data);
        calendar = std::make_unique<VelmorCalendar>(VelmorCalendar::Deps{
            .source = makeCalendarSource({}),
            .grant = [](const std::string&) { return nlohmann::json(true); },
            .dataFolder = [this] { return std::optional<std::string>(data); },
            .now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; },
            .log = [](const std::string&) {},
            .fallbackMs = 30000,
        });
    }

    // Each call runs the main loop until its answer is in, then quits it: the main thread's CPU
    // time is what the call cost it, whichever event dispatcher Qt runs on.
    bool soon(double* mainMs) {
        std::optional<VelmorCalendar::Soon> got;
        QEventLoop loop;
        const double before = threadMs();
        calendar->soon([&](const VelmorCalendar::Soon& s) {
            got = s;
            loop.quit();
        });
        if (!got) loop.exec();
        *mainMs = threadMs() - before;
        return got->inMeeting || !got->starting.empty();
    }

    void writeDay(double* mainMs) {
        bool done = false;
        QEventLoop loop;
        const double before = threadMs();
        calendar->writeDay([&] {
            done = true;
            loop.quit();
        });
        if (!done) loop.exec();
        *mainMs = threadMs() - before;
    }
};

std::unique_ptr<Reader> g_reader;

Reader& reader() {
    if (!g_reader) g_reader = std::make_unique<Reader>();
    return *g_reader;
}

void BM_Soon(benchmark::State& state) {
    Reader& r = reader();
    double main = 0, sum = 0;
    r.soon(&main);  // the services start here
    for (auto _ : state) {
        r.soon(&main);
        sum += main;
    }
    state.counters["main_ms"] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Soon)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteDay(benchmark::State& state) {
    Reader& r = reader();
    double main = 0, sum = 0;
    r.writeDay(&main);
    for (auto _ : state) {
        r.writeDay(&main);
        sum += main;
    }
    state.counters["main_ms"] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
    if (!fs::exists(r.data + "/.summary/day.json")) state.SkipWithError("no day file");
}
BENCHMARK(BM_WriteDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare queries: libecal's own instance expansion and task list on clients opened once.
struct Bare {
    ESourceRegistry* registry = nullptr;
    ECalClient* events = nullptr;
    ECalClient* tasks = nullptr;

    Bare() {
        registry = e_source_registry_new_sync(nullptr, nullptr);
        if (!registry) return;
        ESource* calendar = e_source_registry_ref_builtin_calendar(registry);
        ESource* list = e_source_registry_ref_builtin_task_list(registry);
        events = E_CAL_CLIENT(e_cal_client_connect_sync(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                        guint32(-1), nullptr, nullptr));
        tasks = E_CAL_CLIENT(
            e_cal_client_connect_sync(list, E_CAL_CLIENT_SOURCE_TYPE_TASKS, guint32(-1), nullptr, nullptr));
        g_object_unref(calendar);
        g_object_unref(list);
    }

    int instances(time_t from, time_t to) const {
        int n = 0;
        e_cal_client_generate_instances_sync(
            events, from, to, nullptr,
            [](ICalComponent*, ICalTime*, ICalTime*, gpointer count, GCancellable*, GError**) -> gboolean {
                ++*static_cast<int*>(count);
                return TRUE;
            },
            &n);
        return n;
    }

    // The open tasks due in [from - 1 day, to + 1 day], as the reader asks for them.
    int openTasks(time_t from, time_t to) const {
        const auto stamp = [](time_t t) { return utcStamp(t); };
        const std::string query = "(and (not (is-completed?)) (due-in-time-range? (make-time \"" +
                                  stamp(from - 86400) + "\") (make-time \"" + stamp(to + 86400) + "\")))";
        GSList* found = nullptr;
        e_cal_client_get_object_list_sync(tasks, query.c_str(), &found, nullptr, nullptr);
        const int n = static_cast<int>(g_slist_length(found));
        e_util_free_nullable_object_slist(found);
        return n;
    }
};

Bare& bare() {
    static Bare b;
    return b;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The reader's call and the bare queries of its window in turn, each iteration both, so that both
// meet the same machine; the reader's time over the bare queries' against the target of 1.2.
constexpr double kTargetRatio = 1.2;

void besideBare(benchmark::State& state, const std::function<void()>& readerCall,
                const std::function<void()>& bareCall) {
    Bare& b = bare();
    if (!b.events || !b.tasks) return state.SkipWithError("no calendar service");
    readerCall();  // the services start here
    bareCall();
    double readerMs = 0, bareMs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        readerCall();
        readerMs += msSince(start);
        start = std::chrono::steady_clock::now();
        bareCall();
        bareMs += msSince(start);
    }
    const double n = double(state.iterations());
    const double ratio = readerMs / bareMs;
    state.counters["reader_ms"] = readerMs / n;
    state.counters["bare_ms"] = bareMs / n;
    state.counters["ratio"] = ratio;
    char label[96];
    std::snprintf(label, sizeof label, "reader %.2fx the bare libecal queries: %s", ratio,
                  ratio <= kTargetRatio ? "within the target of 1.2x" : "over the target of 1.2x");
    state.SetLabel(label);
}

void BM_SoonBesideBare(benchmark::State& state) {
    Reader& r = reader();
    double main = 0;
    const Bare& b = bare();
    besideBare(
        state, [&] { r.soon(&main); },
        [&] {
            const time_t now = ::time(nullptr);
            benchmark::DoNotOptimize(b.instances(now - 43200, now + 600));
            benchmark::DoNotOptimize(b.openTasks(now, now + 1800));
        });
}
BENCHMARK(BM_SoonBesideBare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteDayBesideBare(benchmark::State& state) {
    Reader& r = reader();
    double main = 0;
    const Bare& b = bare();
    besideBare(
        state, [&] { r.writeDay(&main); },
        [&] {
            const QDate today = QDate::currentDate();
            const time_t tomorrow = today.addDays(1).startOfDay().toSecsSinceEpoch();
            benchmark::DoNotOptimize(b.instances(today.startOfDay().toSecsSinceEpoch(), tomorrow));
            benchmark::DoNotOptimize(b.openTasks(86400, tomorrow));
        });
}
BENCHMARK(BM_WriteDayBesideBare)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    PrivateCalendarHome home;
    g_home = &home;
    if (home.bus <= 0) {
        std::fprintf(stderr, "calendar bench: dbus-daemon did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_reader.reset();  // before its bus goes
    return 0;
}
