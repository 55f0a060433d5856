// The chat page's views offscreen, over a real thread model wired to fakes.
//
// - Scroll/Thread: one frame of the thread view scrolled by 40 points and painted, on a day of
//   2,000 lines, 300 cards and 50 earlier conversations; Scroll/ListView the same texts in a plain
//   QListView side by side. The p99 frame should stay under 8 ms and within 2x the list view.
// - Rebuild: the thread view drawing the whole day again after a change (the day's items).
// - Stream: one update of a 20,000-character reply arriving in 5-character pieces, with
//   thinking; it should stay under one frame (16 ms) at its worst.
// - The "rss_mb" counter of Scroll/Thread: resident memory the day's view adds to the empty page
//   (under 150 MB); "built" counts the rows made, only those near the view.
//
//   ChatViewsBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <fstream>
#include <thread>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chatview/VelmorLiveReplyView.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using namespace velmor;

double rssMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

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
        thread->appear();
    }
};

void scrollFrames(benchmark::State& state, QAbstractScrollArea& area) {
    QImage frame(area.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = area.verticalScrollBar();
    std::vector<double> times;
    int value = 0;
    for (auto _ : state) {
        value = value + 40 > bar->maximum() ? 0 : value + 40;
        const auto start = std::chrono::steady_clock::now();
        bar->setValue(value);
        QApplication::processEvents();
        area.viewport()->render(&frame);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p99_ms"] = p99(times);
}

void ScrollThread(benchmark::State& state) {
    const double before = rssMb();
    Day day;
    VelmorThreadView view({day.thread.get(), {}, {}, [&] { return day.wall; }});
    view.resize(816, 420);
    view.show();
    view.rebuild();
    QApplication::processEvents();
    state.counters["rss_mb"] = rssMb() - before;
    state.counters["cards"] = static_cast<double>(day.thread->notes().size());
    state.counters["rows"] = static_cast<double>(view.rowKeys().size());
    state.counters["built"] = static_cast<double>(view.builtRows());
    scrollFrames(state, view);
}

void ScrollListView(benchmark::State& state) {
    QStringList texts;
    for (int i = 0; i < 2350; ++i) texts << QString::fromStdString(lineText(i));
    QStringListModel model(texts);
    QListView view;
    view.setWordWrap(true);
    view.setUniformItemSizes(false);
    view.setModel(&model);
    view.resize(816, 420);
    view.show();
    QApplication::processEvents();
    scrollFrames(state, view);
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
    VelmorLiveReplyView view({});
    view.resize(640, 400);
    view.show();
    auto m = VelmorChatMessage::make(VelmorChatMessage::Role::Velmor, "", {},
                                     VelmorChatMessage::State::Streaming, std::chrono::system_clock::now());
    m.thinking = std::string(2000, 't');
    std::size_t at = 0;
    std::vector<double> times;
    for (auto _ : state) {
        at += 5;
        if (at > full.size()) at = 5;
        m.text = full.substr(0, at);
        const auto start = std::chrono::steady_clock::now();
        view.set(m, std::nullopt, std::chrono::system_clock::now());
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p99_ms"] = p99(times);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}

}  // namespace

BENCHMARK(ScrollThread)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(ScrollListView)->Unit(benchmark::kMillisecond)->Iterations(300);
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
