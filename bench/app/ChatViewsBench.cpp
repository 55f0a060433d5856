// The chat page's views offscreen, over a real thread model wired to fakes.
//
// - Scroll/Thread: one frame of the thread view scrolled by 40 points and painted, on a day of
//   2,000 lines, 300 cards and 50 moments, with a plain QListView of the same texts scrolled and
//   painted in turn beside it. The p99 frame should stay under 8 ms and within 2x the list view.
//   A frame is what a shown window does on a scroll: one turn of the event loop that runs the
//   view's own work and paints the window into its backing store, once. The thread's whole view
//   is marked for painting, as its see-through column always is; the list does what a plain list
//   does on a scroll, moving what it drew and painting only the strip that came in. Each frame is
//   read back from the backing store, and "unpainted" counts the frames that painted nothing (0
//   when the figures mean anything).
//   After each frame a view has its idle turns before the other view scrolls, so that neither
//   frame pays for the other's leftover work; "idle_p99_*" is the p99 of each step's longest idle
//   turn, the most a frame could wait behind one.
// - Rebuild: the thread view drawing the whole day again after a change (the day's items).
// - Stream: one update of a 20,000-character reply arriving in 5-character pieces, with
//   thinking; it should stay under one frame (16 ms) at its worst ("frame_": with its layout
//   and paint).
//
// Frames are timed twice: by the wall clock, and by the CPU time of the thread that draws them
// ("cpu" counters). On a machine shared with other work the wall clock counts the time the
// thread waited for a core; the CPU time is the frame's own cost, and is what the targets are
// read against there.
// - The "rss_mb" counter of Scroll/Thread: resident memory the day's view adds to the empty page
//   (under 150 MB); "built" counts the rows made, only those near the view.
//
//   ChatViewsBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QBackingStore>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <fstream>
#include <thread>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chatview/VelmorLiveReplyView.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using namespace velmor;

double rssMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// The process's CPU time over all its threads, in milliseconds: work a frame hands to another
// thread (text layout, painting) counts too.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One frame's cost by both clocks.
struct Frames {
    std::vector<double> wall, cpu;
    template <typename F>
    void time(F&& frame) {
        const double w = wallMs(), c = cpuMs();
        frame();
        cpu.push_back(cpuMs() - c);
        wall.push_back(wallMs() - w);
    }
};

double p99(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[static_cast<std::size_t>(0.99 * (s.size() - 1))];
}

std::string lineText(int i) {
    return "Line " + std::to_string(i) +
           " of the day: a sentence or two about what was asked and answered, "
           "long enough to wrap once in the column.";
}

struct Day : test::ChatFixture {
    Day() {
        std::vector<VelmorEntry> lines;
        for (int i = 0; i < 2000; ++i)
            lines.push_back(test::line("m-" + std::to_string(i), i % 2 ? "velmor" : "user", lineText(i)));
        runner.days[today()] = lines;
        std::vector<VelmorNote> notes;
        for (int i = 0; i < 300; ++i) {
            VelmorNote n;
            n.id = "card-" + std::to_string(i);
            n.after = "m-" + std::to_string(i * 6);
            n.kind =
                VelmorNote::ReminderCard{"Call the office about the form " + std::to_string(i), "tok", {}};
            notes.push_back(std::move(n));
        }
        cards->save(notes, top);
        // The cards file is written on its own thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Fifty moments spread over the day's lines.
        for (int i = 0; i < 50; ++i)
            timeline.add(VelmorTimelineLine::Kind::Reminder, "Stretch " + std::to_string(i),
                         "t-" + std::to_string(i), wall - std::chrono::minutes(50 - i));
        thread->appear();
    }
    VelmorTimeline timeline{dir.path() + "/support"};
};

// Counts the paint events a widget gets.
struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Scrolls one view a step of 40 points (back to the top at the end) and lets the event loop paint
// it, once, into the window's backing store; the painted view is then read back.
struct Scroller {
    QAbstractScrollArea& area;
    // Whether each step marks the whole view for painting, not only what the scroll brought in.
    bool whole;
    int value = 0;
    Paints paints{};
    long unpainted = 0;
    quint32 seen = 0;
    Scroller(QAbstractScrollArea& a, bool wholeView) : area(a), whole(wholeView) {
        area.viewport()->installEventFilter(&paints);
    }
    ~Scroller() { area.viewport()->removeEventFilter(&paints); }
    void step() {
        QScrollBar* bar = area.verticalScrollBar();
        value = value + 40 > bar->maximum() ? 0 : value + 40;
        const int before = paints.count;
        bar->setValue(value);
        if (whole) area.viewport()->update();
        QApplication::processEvents();
        if (paints.count == before) ++unpainted;
        read();
    }
    // A pixel of each of the view's rows of the backing store.
    void read() {
        const auto* image = dynamic_cast<const QImage*>(area.window()->backingStore()->paintDevice());
        if (!image) return;
        const QPoint at = area.viewport()->mapTo(area.window(), QPoint(area.viewport()->width() / 3, 0));
        for (int y = 0; y < area.viewport()->height(); ++y)
            if (at.y() + y < image->height() && at.x() < image->width())
                seen ^= reinterpret_cast<const quint32*>(image->constScanLine(at.y() + y))[at.x()] + y;
        benchmark::DoNotOptimize(seen);
    }
};

void ScrollThread(benchmark::State& state) {
    const double before = rssMb();
    Day day;
    VelmorThreadView::Deps deps;
    deps.thread = day.thread.get();
    deps.now = [&] { return day.wall; };
    deps.timeline = &day.timeline;
    VelmorThreadView view(deps);
    view.resize(816, 420);
    view.show();
    view.rebuild();
    // The rows near the view are made on the turns after the rows are placed.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    state.counters["rss_mb"] = rssMb() - before;
    state.counters["cards"] = static_cast<double>(day.thread->notes().size());
    state.counters["rows"] = static_cast<double>(view.rowKeys().size());
    state.counters["built"] = static_cast<double>(view.builtRows());

    // The same texts in a plain list, scrolled in turn with the thread so that both see the same
    // load on the machine.
    QStringList texts;
    for (int i = 0; i < 2000; ++i) texts << QString::fromStdString(lineText(i));
    for (int i = 0; i < 300; ++i) texts << QStringLiteral("Call the office about the form %1").arg(i);
    for (int i = 0; i < 50; ++i) texts << QStringLiteral("A reminder: Stretch %1").arg(i);
    QStringListModel model(texts);
    QListView list;
    list.setWordWrap(true);
    list.setUniformItemSizes(false);
    list.setModel(&model);
    list.resize(816, 420);
    list.show();
    // Both start at their tops, settled: the thread's rows there made and its "back to newest"
    // faded in, so that what the first steps time is scrolling.
    view.verticalScrollBar()->setValue(0);
    list.verticalScrollBar()->setValue(0);
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < settled) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Scroller thread(view, true), plain(list, false);
    Frames threadFrames, listFrames, threadIdle, listIdle;
    // The idle turns after a frame, each timed apart, enough of them for a view's work to run
    // out; the longest turn of each step is kept. Widgets let go during the frame are deleted in
    // them, as in the app's next turn (outside any event the loop holds them back).
    auto idle = [](Frames& longest) {
        Frames turns;
        for (int i = 0; i < 10; ++i)
            turns.time([] {
                QApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            });
        longest.wall.push_back(*std::max_element(turns.wall.begin(), turns.wall.end()));
        longest.cpu.push_back(*std::max_element(turns.cpu.begin(), turns.cpu.end()));
    };
    for (auto _ : state) {
        threadFrames.time([&] { thread.step(); });
        state.PauseTiming();
        idle(threadIdle);
        listFrames.time([&] { plain.step(); });
        idle(listIdle);
        state.ResumeTiming();
    }
    state.counters["p99_ms"] = p99(threadFrames.wall);
    state.counters["p99_cpu_ms"] = p99(threadFrames.cpu);
    state.counters["list_p99_ms"] = p99(listFrames.wall);
    state.counters["list_p99_cpu_ms"] = p99(listFrames.cpu);
    state.counters["cpu_x_list"] = p99(threadFrames.cpu) / std::max(p99(listFrames.cpu), 1e-6);
    state.counters["idle_p99_ms"] = p99(threadIdle.wall);
    state.counters["idle_p99_cpu_ms"] = p99(threadIdle.cpu);
    state.counters["list_idle_p99_cpu_ms"] = p99(listIdle.cpu);
    state.counters["unpainted"] = static_cast<double>(thread.unpainted + plain.unpainted);
}

void Rebuild(benchmark::State& state) {
    Day day;
    VelmorThreadView view({day.thread.get(), {}, {}, [&] { return day.wall; }});
    view.resize(816, 420);
    view.show();
    view.rebuild();
    for (auto _ : state) view.rebuild();
}

void Stream(benchmark::State& state) {
    std::string full;
    while (full.size() < 20000) full += "A sentence of the answer, with **some** words and `code` in it. ";
    full.resize(20000);
    for (std::size_t i = 400; i < full.size(); i += 400) full[i] = '\n', full[i + 1] = '\n';
    // In a scroll area that follows its bottom, as in the thread: only what shows is painted.
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* view = new VelmorLiveReplyView({});
    area.setWidget(view);
    area.resize(816, 420);
    area.show();
    auto m = VelmorChatMessage::make(VelmorChatMessage::Role::Velmor, "", {},
                                     VelmorChatMessage::State::Streaming, std::chrono::system_clock::now());
    m.thinking = std::string(2000, 't');
    std::size_t at = 0;
    // The update itself, and the frame it makes: the update laid out and the visible part painted.
    Frames frames, laid, painted;
    QImage frame(area.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        at += 5;
        if (at > full.size()) at = 5;
        m.text = full.substr(0, at);
        painted.time([&] {
            frames.time([&] { view->set(m, std::nullopt, std::chrono::system_clock::now()); });
            laid.time([&] {
                QApplication::processEvents();
                area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
            });
            area.viewport()->render(&frame);
        });
    }
    state.counters["p99_ms"] = p99(frames.wall);
    state.counters["max_ms"] = *std::max_element(frames.wall.begin(), frames.wall.end());
    state.counters["p99_cpu_ms"] = p99(frames.cpu);
    state.counters["max_cpu_ms"] = *std::max_element(frames.cpu.begin(), frames.cpu.end());
    state.counters["layout_p99_cpu_ms"] = p99(laid.cpu);
    state.counters["frame_p99_cpu_ms"] = p99(painted.cpu);
    // The worst whole frame, and the update it came at (of 4,000).
    const auto worst = std::max_element(painted.cpu.begin(), painted.cpu.end());
    state.counters["frame_max_cpu_ms"] = *worst;
    state.counters["frame_max_at"] = static_cast<double>(worst - painted.cpu.begin());
    state.counters["frame_max_ms"] = *std::max_element(painted.wall.begin(), painted.wall.end());
}

}  // namespace

BENCHMARK(ScrollThread)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(Rebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(Stream)->Unit(benchmark::kMicrosecond)->Iterations(4000);

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
