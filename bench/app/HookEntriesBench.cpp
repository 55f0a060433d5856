// The installer's preview on a large settings.json: the order-keeping parse, the merge, the print
// and the line diff, which have no size limits of their own. A settings file of a few kilobytes is
// usual; these sizes show how far from trouble that is.

#include <benchmark/benchmark.h>

#include <string>

#include "Velmor/hookinstall/HookEntries.h"
#include "shared/json/OrderedJSON.h"

namespace {

// A settings file with `n` permission rules and `n / 10` hook groups of another tool.
std::string bigSettings(int n) {
    std::string s = "{\n  \"permissions\": {\n    \"allow\": [\n";
    for (int i = 0; i < n; ++i)
        s += "      \"Bash(tool-" + std::to_string(i) + " --flag \\u00e9:*)\"" + (i + 1 < n ? ",\n" : "\n");
    s += "    ]\n  },\n  \"hooks\": {\n    \"PostToolUse\": [\n";
    for (int i = 0; i < n / 10; ++i) {
        s += "      {\n        \"matcher\": \"Edit\",\n        \"hooks\": [\n          {\n            "
             "\"type\": \"command\",\n"
             "            \"command\": \"fmt-" +
             std::to_string(i) +
             "\",\n            \"timeout\": 1.50\n          }\n"
             "        ]\n      }";
        s += (i + 1 < n / 10 ? ",\n" : "\n");
    }
    s += "    ]\n  }\n}\n";
    return s;
}

void BM_ParseAndPrint(benchmark::State& state) {
    const std::string text = bigSettings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = velmor::OrderedJSON::parse(text);
        benchmark::DoNotOptimize(doc->text());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndPrint)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InstallPreview(benchmark::State& state) {
    const std::string text = bigSettings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = velmor::OrderedJSON::parse(text);
        auto added = velmor::HookEntries::adding(*doc, "/home/u/.claude", "/home/u");
        const std::string out = added.value().text() + "\n";
        benchmark::DoNotOptimize(velmor::HookEntries::diff(text, out));
    }
}
BENCHMARK(BM_InstallPreview)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Two texts with no line in common, the worst case for a plain shortest-edit search.
void BM_DiffNothingInCommon(benchmark::State& state) {
    std::string a, b;
    for (int i = 0; i < state.range(0); ++i) {
        a += "old " + std::to_string(i) + "\n";
        b += "new " + std::to_string(i) + "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(velmor::HookEntries::diff(a, b));
}
BENCHMARK(BM_DiffNothingInCommon)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The worst case once lines without an equal are set aside: every line has many equals on the
// other side (as a settings file's brackets do), in another order.
void BM_DiffSameLinesReordered(benchmark::State& state) {
    std::string a, b;
    std::uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < state.range(0); ++i) {
        a += "      \"line " + std::to_string(next() % 40) + "\",\n";
        b += "      \"line " + std::to_string(next() % 40) + "\",\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(velmor::HookEntries::diff(a, b));
}
BENCHMARK(BM_DiffSameLinesReordered)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A 20,000-line settings file with every tenth line changed.
void BM_DiffEveryTenthLineChanged(benchmark::State& state) {
    std::string a, b;
    for (int i = 0; i < state.range(0); ++i) {
        const std::string line = "      \"Bash(tool-" + std::to_string(i) + ":*)\",\n";
        a += line;
        b += i % 10 == 5 ? "      \"Bash(other-" + std::to_string(i) + ":*)\",\n" : line;
    }
    for (auto _ : state) benchmark::DoNotOptimize(velmor::HookEntries::diff(a, b));
}
BENCHMARK(BM_DiffEveryTenthLineChanged)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
