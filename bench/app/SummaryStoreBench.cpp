// The summary store's reads on the main thread. A 2 MB "for-you.json" (5,000 needs, 20,000 file
// entries) decoded and compared with the record held, beside nlohmann-json's own parse of the
// same bytes: the store's work should stay within 1.5 times the plain parse. A whole reload of
// the three files through the store (the time one watch event holds the main thread; under 50 ms).
// A 1 MB "today.md" read and parsed as the Today page (under 30 ms). The "record_ratio" counter
// is the decoded record's memory (its elements and the heap blocks of long texts) against the
// file's size (under 3).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/core/FakeClock.h"
#include "Velmor/summary/VelmorForYou.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "platform/watch/FakeFileWatch.h"

namespace {

using namespace velmor;
namespace fs = std::filesystem;

struct Folder {
    std::string top;
    std::string data;
    std::string forYouText;

    Folder() {
        char tmpl[] = "/tmp/velmor-summary-bench-XXXXXX";
        top = ::mkdtemp(tmpl);
        data = top + "/data";
        fs::create_directories(data + "/.summary");
        nlohmann::json needs = nlohmann::json::array();
        for (int i = 0; i < 5000; ++i) {
            needs.push_back(
                {{"key", "need-" + std::to_string(i)},
                 {"source", i % 3 ? "report" : "job"},
                 {"since", "2026-12-" + std::to_string(10 + i % 9)},
                 {"project", "project-" + std::to_string(i % 40)},
                 {"for_you", {{"headline", "Read report " + std::to_string(i)}, {"body", "A few words."}}},
                 {"action", {{"kind", "open_report"}, {"target", "reports/" + std::to_string(i) + ".md"}}}});
        }
        nlohmann::json files = nlohmann::json::array();
        for (int i = 0; i < 20000; ++i) {
            files.push_back(
                {{"key", "f" + std::to_string(i)},
                 {"path", "notes/folder-" + std::to_string(i % 100) + "/n" + std::to_string(i) + ".md"},
                 {"type", "note"},
                 {"title", "Note " + std::to_string(i)},
                 {"date", "2026-12-16"}});
        }
        forYouText = nlohmann::json{{"version", 1}, {"needs", needs}, {"files", files}}.dump();
        std::ofstream(data + "/.summary/for-you.json") << forYouText;
        std::ofstream(data + "/.summary/summary.json") << R"({"version":1,"recent":[]})";
        std::ofstream(data + "/.summary/today.json") << R"({"right_now":"busy"})";
        std::string page = "<!-- written 08:40 2026-12-16 generated_at 2026-12-16T08:39:12Z -->\n# Today\n\n";
        for (int i = 0; page.size() < 1024 * 1024; ++i) {
            page += "- A line of the day with `notes/n" + std::to_string(i) + ".md` and **strong** words " +
                    std::to_string(i) + "\n";
            if (i % 40 == 0) page += "\n## Part " + std::to_string(i) + "\n\n";
        }
        std::ofstream(data + "/.summary/today.md") << page;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_ParseTheSameBytes(benchmark::State& state) {
    const std::string& text = folder().forYouText;
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTheSameBytes)->Unit(benchmark::kMillisecond);

void BM_DecodeAndCompareForYou(benchmark::State& state) {
    const std::string& text = folder().forYouText;
    const auto held = VelmorForYou::decode(text);
    for (auto _ : state) {
        auto fresh = VelmorForYou::decode(text);
        benchmark::DoNotOptimize(fresh == held);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // What the record holds: its vectors' elements (every text's and option's own bytes are inside
    // them) and the heap blocks of texts too long for the string's inline buffer.
    const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    const auto opt = [&](const std::optional<std::string>& s) { return s ? heap(*s) : 0; };
    std::size_t bytes = sizeof(VelmorForYou) + held->needs.capacity() * sizeof(VelmorForYou::Need) +
                        held->files.capacity() * sizeof(VelmorForYou::File);
    for (const auto& n : held->needs) {
        bytes += heap(n.key) + opt(n.source) + opt(n.since) + opt(n.project) +
                 (n.forYou ? opt(n.forYou->headline) + opt(n.forYou->body) : 0) +
                 (n.action ? heap(n.action->kind) + opt(n.action->target) : 0);
    }
    // A compact optional text keeps its string on the heap.
    const auto compact = [&](const VelmorOptText& s) { return s ? sizeof(std::string) + heap(*s) : 0; };
    for (const auto& f : held->files) {
        bytes += heap(f.key) + heap(f.path) + compact(f.type) + compact(f.title) + compact(f.date);
    }
    state.counters["record_ratio"] = double(bytes) / double(text.size());
}
BENCHMARK(BM_DecodeAndCompareForYou)->Unit(benchmark::kMillisecond);

void BM_StoreReload(benchmark::State& state) {
    FakeClock clock;
    VelmorStore::Deps s;
    s.top = [] { return std::optional<std::string>(folder().top); };
    s.data = [] { return std::optional<std::string>(folder().data); };
    s.makeWatch = [] { return std::make_unique<FakeFileWatch>(); };
    s.clock = &clock;
    VelmorStore store(std::move(s));
    store.start();
    for (auto _ : state) store.reload();
}
BENCHMARK(BM_StoreReload)->Unit(benchmark::kMillisecond);

void BM_TodayPageLoad(benchmark::State& state) {
    FakeClock clock;
    VelmorTodayModel::Deps s;
    s.clock = &clock;
    s.root = [] { return std::optional<std::string>(folder().data); };
    VelmorTodayModel model(std::move(s));
    for (auto _ : state) {
        model.load(VelmorTodayTarget::day());
        benchmark::DoNotOptimize(model.day());
    }
}
BENCHMARK(BM_TodayPageLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
