// The hand-over's copy check against the file walk it stands beside: loadedPrint and planted over a
// large copy, and `find COPY -name .git -prune -o -print` over the same tree in the same run. The
// hand-over waits at most 4.8 s for the check. Also the work journal's opening: replay and
// compaction of a journal of many long pieces. Sizes come from VELMOR_WORK_BENCH_ENTRIES (default
// 100,000; the target is measured at 1,000,000).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "velmor_helper/guard/Sha256Stream.h"
#include "velmor_helper/work/WorkCopy.h"
#include "velmor_helper/work/WorkJournal.h"

namespace {

namespace fs = std::filesystem;

std::size_t entries() {
    const char* text = std::getenv("VELMOR_WORK_BENCH_ENTRIES");
    return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 100000;
}

// A tree of `count` files in folders of 100, with a CLAUDE.md now and then and a .git folder.
const std::string& tree() {
    static std::string root = [] {
        std::string path =
            (fs::temp_directory_path() / ("velmor-work-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(path + "/.git/objects");
        std::ofstream(path + "/.git/config") << "[core]\n";
        const std::size_t count = entries();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string folder = path + "/d" + std::to_string(i / 100);
            if (i % 100 == 0) fs::create_directories(folder);
            std::ofstream(folder + (i % 5000 == 0 ? "/CLAUDE.md" : "/f" + std::to_string(i % 100))) << "x";
        }
        std::atexit([] { fs::remove_all(root); });
        return path;
    }();
    return root;
}

void LoadedPrint(benchmark::State& state) {
    const std::string& root = tree();
    for (auto _ : state) benchmark::DoNotOptimize(velmor::WorkCopy::loadedPrint(root));
    state.counters["entries"] = static_cast<double>(entries());
}
BENCHMARK(LoadedPrint)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlantedCheck(benchmark::State& state) {
    const std::string& root = tree();
    auto config = velmor::WorkCopy::configDigest(root);
    auto loaded = velmor::WorkCopy::loadedPrint(root);
    const std::string own =
        fs::path(root).parent_path().string() + "/velmor-work-bench-own-" + std::to_string(::getpid());
    fs::create_directories(own);
    for (auto _ : state) benchmark::DoNotOptimize(velmor::WorkCopy::planted(root, own, {}, config, loaded));
    fs::remove_all(own);
}
BENCHMARK(PlantedCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void FindWalk(benchmark::State& state) {
    const std::string command = "find '" + tree() + "' -name .git -prune -o -print > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(FindWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The journal of JournalOpen as text, made once.
const std::string& journalText() {
    static std::string text = [] {
        std::string out;
        std::int64_t seq = 0;
        for (int round = 0; round < 20; ++round) {
            for (int piece = 0; piece < 500; ++piece) {
                velmor::WorkItem item;
                item.id = "work-" + std::to_string(piece);
                item.project = "/home/me/project";
                item.plan = "/home/me/Velmor Scratch/Background work/" + item.id;
                item.words = std::string(20000, 'w');
                item.lastOutputAt = round * 60.0;
                ++seq;
                nlohmann::json line{{"seq", seq},
                                    {"item", item.toJson()},
                                    {"digest", velmor::WorkJournal::digest(seq, item)}};
                out += line.dump() + "\n";
            }
        }
        return out;
    }();
    return text;
}

// What opening is measured against: one JSON parse and one SHA-256 of every line.
void JournalBaseline(benchmark::State& state) {
    const std::string& text = journalText();
    for (auto _ : state) {
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            std::string_view line(text.data() + at, end - at);
            benchmark::DoNotOptimize(nlohmann::json::parse(line));
            velmor::Sha256Stream hash;
            hash.add(line);
            benchmark::DoNotOptimize(hash.hexDigest());
            at = end + 1;
        }
    }
}
BENCHMARK(JournalBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A journal of 500 pieces, each written 20 times with 20,000 bytes of words (about 200 MB): opening replays
// every line, checks each digest and compacts to one line per piece.
void JournalOpen(benchmark::State& state) {
    const std::string folder =
        (fs::temp_directory_path() / ("velmor-journal-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    const std::string& text = journalText();
    for (auto _ : state) {
        state.PauseTiming();
        fs::permissions(folder, fs::perms::owner_all);
        std::ofstream(folder + "/journal.jsonl", std::ios::trunc) << text;
        state.ResumeTiming();
        auto journal = velmor::WorkJournal::open(folder);
        benchmark::DoNotOptimize(journal);
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    fs::remove_all(folder);
}
BENCHMARK(JournalOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
