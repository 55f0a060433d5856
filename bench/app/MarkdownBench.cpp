// The Markdown reader against cmark on the same 1 MB and 5 MB documents, side by side: the
// "ratio" counter is our time over cmark's (target at most 1.5); "memory_ratio" is the heap the
// parsed document holds over the text's size (target under 4). The streaming case parses a
// 20,000-character reply whole, as a live reply is parsed on every update (target: one frame).
// The hostile shapes time the document view built and laid out for a document any file in the
// folder could hold (target: at most about 100 ms each, the longest the main thread may be held).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QScrollArea>
#include <cstdlib>

#include <chrono>
#include <string>

#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/docsview/VelmorDocumentView.h"

#ifdef VELMOR_HAVE_CMARK
#include <cmark.h>
#endif

namespace {

// A report-like document: headings, paragraphs with inline marks, lists, a table, code, quotes.
std::string document(std::size_t bytes) {
    const std::string section =
        "## Section heading with `code`\n\n"
        "This paragraph has **strong words**, *emphasis*, a [link](reports/0001-plan.md) and a `code span`\n"
        "that continues on a second line with ~~struck~~ text and snake_case_names to read.\n\n"
        "- first item with *emphasis*\n"
        "  - nested item with `reports/0002`\n"
        "- second item\n\n"
        "1. one\n2. two\n\n"
        "| Name | Count | Note |\n|:--|--:|:-:|\n| alpha | 1 | a note |\n| beta | 22 | `x` |\n\n"
        "> A quoted line with **bold**\n> and another.\n\n"
        "```sh\necho hello\nls -la\n```\n\n---\n\n";
    std::string out = "---\nkind: report\nstatus: done\n---\n# Title\n\n";
    while (out.size() < bytes) out += section;
    return out;
}

// Large blocks (a big document's block list) come straight from mmap and are counted apart.
std::size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Merges the small chunks freed since back into the allocator's free lists, untimed: a request too
// large for the small-chunk lists makes the allocator merge them first. Without it, a side's first
// large request would merge the tens of thousands of small chunks the other side's document left.
void settleHeap() {
    void* large = std::malloc(64 * 1024);
    benchmark::DoNotOptimize(large);
    std::free(large);
}

// Both sides parse on the same steady heap: the allocator keeps what is freed (nothing goes back to
// the system, nothing large is mapped apart), a first untimed parse of each has touched the pages,
// and the free lists are settled before each timed parse, so neither side pays page faults or
// merging the other does not, and nothing of the other side's result is alive while one side runs.
// Each result is read before it goes; freeing it is timed on neither side. "ratio" compares the
// thread's CPU time, which other programs on a busy machine leave alone; "wall_ratio" the wall
// time.
void BM_SideBySide(benchmark::State& state) {
    const auto cpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const std::string text = document(static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::DoNotOptimize(velmor::VelmorMarkdown::parse(text).blocks.size());
#ifdef VELMOR_HAVE_CMARK
    cmark_node_free(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
#endif
    double ours = 0;
    double theirs = 0;
    double oursCpu = 0;
    double theirsCpu = 0;
    double memory = 0;
    for (auto _ : state) {
        {
            settleHeap();
            const double c0 = cpuSeconds();
            auto t0 = std::chrono::steady_clock::now();
            velmor::VelmorDoc doc = velmor::VelmorMarkdown::parse(text);
            benchmark::DoNotOptimize(doc.blocks.size());
            auto t1 = std::chrono::steady_clock::now();
            oursCpu += cpuSeconds() - c0;
            ours += std::chrono::duration<double>(t1 - t0).count();
        }
#ifdef VELMOR_HAVE_CMARK
        {
            settleHeap();
            const double c0 = cpuSeconds();
            auto t0 = std::chrono::steady_clock::now();
            cmark_node* node = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
            benchmark::DoNotOptimize(cmark_node_first_child(node));
            auto t1 = std::chrono::steady_clock::now();
            theirsCpu += cpuSeconds() - c0;
            theirs += std::chrono::duration<double>(t1 - t0).count();
            std::size_t nodes = 0;
            cmark_iter* it = cmark_iter_new(node);
            while (cmark_iter_next(it) != CMARK_EVENT_DONE) ++nodes;
            cmark_iter_free(it);
            benchmark::DoNotOptimize(nodes);
            cmark_node_free(node);
        }
#endif
    }
    // The memory a document holds, in a pass of its own, so that no timed parse follows a read of
    // the heap's figures the other side's does not.
    {
        const std::size_t before = heapInUse();
        velmor::VelmorDoc doc = velmor::VelmorMarkdown::parse(text);
        benchmark::DoNotOptimize(doc.blocks.size());
        memory = static_cast<double>(heapInUse() - before) / static_cast<double>(text.size());
    }
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["memory_ratio"] = memory;
    if (theirs > 0) {
        state.counters["cmark_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
        state.counters["ratio"] = oursCpu / theirsCpu;
        state.counters["wall_ratio"] = ours / theirs;
    } else {
        state.SetLabel("cmark not built in: no comparison");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    // The allocator's usual thresholds again for the benchmarks after this one.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::malloc_trim(0);
}
BENCHMARK(BM_SideBySide)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_StreamingReply(benchmark::State& state) {
    std::string reply = document(20000);
    reply.resize(20000);
    // One update: the whole reply so far is parsed again, line breaks kept, as the chat does.
    for (auto _ : state) {
        velmor::VelmorDoc doc = velmor::VelmorMarkdown::parse(reply, {}, true);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_StreamingReply)->Unit(benchmark::kMicrosecond);

void BM_Adversarial(benchmark::State& state) {
    // One 5 MB line of openers and brackets: must stay linear.
    std::string line;
    while (line.size() < 5u * 1024 * 1024) line += "*a _b [c ~d `e ";
    for (auto _ : state) {
        velmor::VelmorDoc doc = velmor::VelmorMarkdown::parse(line);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_Adversarial)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string hostile(int shape) {
    auto table = [](int columns, int rows) {
        std::string header = "|", sep = "|", row = "|";
        for (int c = 0; c < columns; ++c) {
            header += " h" + std::to_string(c) + " |";
            sep += "---|";
            row += " cell " + std::to_string(c) + " |";
        }
        std::string out = header + "\n" + sep + "\n";
        for (int r = 0; r < rows; ++r) out += row + "\n";
        return out + "\n";
    };
    switch (shape) {
        case 0:
            return table(10000, 1);  // ten thousand columns
        case 1:
            return table(3, 50000);  // fifty thousand rows
        case 2:
            return std::string(50000, '>') + " innermost words\n";  // fifty thousand nested quotes
        case 3: {
            std::string many;  // many tables, each under the table's own bound
            for (int i = 0; i < 100; ++i) many += table(20, 9);
            return many;
        }
        case 4:
            return std::string(1 << 20, 'w') + "\n";  // one word of a megabyte
        case 5: {
            std::string items;  // a hundred thousand list items
            for (int i = 0; i < 100000; ++i) items += "- item " + std::to_string(i) + "\n";
            return items;
        }
        case 7: {
            std::string quoted;  // a quote holding a hundred thousand list items
            for (int i = 0; i < 100000; ++i) quoted += "> - item " + std::to_string(i) + "\n";
            return quoted;
        }
        default: {
            std::string stair;  // a list nested a thousand levels deep
            for (int i = 0; i < 1000; ++i)
                stair += std::string(2 * static_cast<std::size_t>(i), ' ') + "- deeper\n";
            return stair;
        }
    }
}

void BM_HostileView(benchmark::State& state) {
    static const char* const names[] = {
        "10,000 columns", "50,000 rows",        "50,000 nested quotes", "100 tables",
        "a 1 MB word",    "100,000 list items", "a list 1,000 deep",    "a quote of 100,000 items"};
    state.SetLabel(names[state.range(0)]);
    const velmor::VelmorDoc doc = velmor::VelmorMarkdown::parse(hostile(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // In a scroll area of a page's size, as the document page shows it: only what is in view
        // is painted.
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        auto* view = new velmor::VelmorDocumentView(doc, {});
        scroll.setWidget(view);
        scroll.resize(700, 900);
        scroll.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(view->height());
    }
}
BENCHMARK(BM_HostileView)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
