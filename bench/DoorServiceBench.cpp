// The door service's notes search through DoorService::call on a data folder of 20,000 notes with
// 10,000 replaced marks in the chat's marks file, beside the same engine "memory" command run bare
// (target: at most 5 ms more); read_note of a 64,000-byte note of words and headings, clean and
// with a hidden character (target: under 2 ms at the 99th percentile, see the "p99" rows of
// BM_ReadNote64k); and the resident memory over 100,000 calls across 1,000 sessions that are
// revoked (target: flat; the "rss_growth_kb" counter).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelmorBuildPaths.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/host/ReplacedMarksFile.h"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

// Times a door service and the bare engine command over one generated folder tree, which is built
// on the first call to place() and removed at exit. The benchmarks share that folder, the service
// and one registered session, so each loop that spends the session's calls revokes it and sets it
// again before the next round. The memory benchmark registers and revokes sessions of its own
// instead, and reads the process's resident size around them. Words come from fixed seeds, so the
// note texts are the same on each run.
const std::string kEngine = std::string(VELMOR_SOURCE_DIR) + "/resources/engine";
// Must keep 20 entries, since both text generators index it with next() % 20.
const char* kWords[] = {"bread", "oven",  "quote",    "flour", "market", "stall",  "order",
                        "form",  "mira",  "saturday", "menu",  "site",   "review", "week",
                        "bake",  "dough", "price",    "rent",  "yeast",  "salt"};

// A note of `bytes` bytes: a heading, then lines of the words, a heading every 20 lines.
std::string noteOf(std::size_t bytes, unsigned seed, const std::string& hidden = "") {
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::string text = "# A long note\n\n" + hidden;
    for (int line = 0; text.size() < bytes; ++line) {
        if (line % 20 == 19) text += "\n## Week " + std::to_string(line / 20) + "\n\n";
        for (int w = 0; w < 10; ++w) text += std::string(kWords[next() % 20]) + (w < 9 ? " " : ".\n");
    }
    text.resize(bytes);
    return text;
}

struct Place {
    std::string root;
    std::string data;
    DoorScope scope;
    std::shared_ptr<ScopedDoorService> doors = std::make_shared<ScopedDoorService>();

    Place() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/door-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        data = root + "/Velmor/data";
        unsigned seed = 7;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        auto opened = ReplacedMarksFile::open(root + "/chat");
        std::shared_ptr<ReplacedMarksFile> marks = std::move(opened.value());
        for (int i = 0; i < 20000; ++i) {
            std::string folder = data + "/notes/" + std::to_string(i / 100);
            // One folder per hundred notes, made before its first file is opened: note 12345 goes
            // to notes/123/n12345.md, in the folder made at i = 12300.
            if (i % 100 == 0) fs::create_directories(folder);
            std::string path = folder + "/n" + std::to_string(i) + ".md";
            std::ofstream out(path);
            out << "# Note " << i << "\n\n";
            for (int line = 0; line < 6; ++line) {
                for (int w = 0; w < 8; ++w) out << kWords[next() % 20] << ' ';
                out << '\n';
            }
            // Even numbers only, which gives 10,000 marks for the 20,000 notes.
            if (i % 2 == 0) (void)marks->add({path, data + "/now.md", "2026-03-07T09:00:00+01:00"});
        }
        std::ofstream(data + "/big.md") << noteOf(64000, 11);
        // The zero-width space takes three bytes in UTF-8, but the size is counted in bytes, so
        // both long notes are exactly 64,000 long. Only big.md gets a mark.
        std::ofstream(data + "/hidden.md") << noteOf(64000, 13, "Order rye\u200b flour.\n");
        (void)marks->add({data + "/big.md", data + "/now.md", "2026-03-07T09:00:00+01:00"});
        doors->setMarks(marks);
        scope.session = std::string(32, 'a');
        scope.life = "life";
        scope.data = data;
        scope.engine = kEngine;
        scope.record = root + "/record.jsonl";
        doors->set(scope);
    }
    ~Place() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Called ahead of each timed loop, so building the 20,000 notes is not counted in a benchmark's
// time.
Place& place() {
    static Place p;
    return p;
}

void BM_SearchNotesThroughDoor(benchmark::State& state) {
    auto& p = place();
    for (auto _ : state) {
        auto reply = p.doors->call(p.scope.session, DoorCall{"search_notes", {{"query", "oven quote"}}});
        if (!reply.ok) state.SkipWithError(reply.value.c_str());
        // This and the set below run inside the timed loop, so their cost is part of the figure
        // compared with the bare command.
        p.doors->revoke(p.scope.session);  // keeps the use limit out of the way
        p.doors->set(p.scope);
    }
}
BENCHMARK(BM_SearchNotesThroughDoor)->Unit(benchmark::kMillisecond)->Iterations(5);

// Compare by wall time: the child's work does not show in this process's own CPU time. The loop
// waits for the child to end, so start-up and exit are both included.
void BM_MemoryBare(benchmark::State& state) {
    auto& p = place();
    std::string command = kEngine + "/bin/memory";
    std::vector<std::string> args{"/usr/bin/python3", "-I", "-S",        "-B", command, "find", "-k", "20",
                                  "--json",           "--", "oven quote"};
    std::string life = "LIFE_FOLDER=" + p.data;
    for (auto _ : state) {
        std::vector<char*> argv;
        // These pointers reach into the strings of `args`, which must stay alive and unchanged
        // until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child gets this one variable and nothing of the caller's environment.
        char* envp[] = {life.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
}
BENCHMARK(BM_MemoryBare)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadNote64k(benchmark::State& state, const char* note) {
    auto& p = place();
    const std::string path = p.data + "/" + note;
    for (auto _ : state) {
        auto reply = p.doors->call(p.scope.session, DoorCall{"read_note", {{"path", path}}});
        if (!reply.ok) state.SkipWithError(reply.value.c_str());
        benchmark::DoNotOptimize(reply);
        p.doors->revoke(p.scope.session);
        p.doors->set(p.scope);
    }
}
// Takes the value at index size * 99 / 100 of the sorted times: for 500 repetitions that is index
// 495, with four slower ones above it. `v` must not be empty.
double p99(const std::vector<double>& v) {
    auto sorted = v;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
}
// One iteration per repetition makes each of the 500 samples a single call. More iterations would
// be averaged before p99 sees them and would hide the slow calls.
BENCHMARK_CAPTURE(BM_ReadNote64k, clean, "big.md")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(500)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", p99);
BENCHMARK_CAPTURE(BM_ReadNote64k, hidden, "hidden.md")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(500)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", p99);

// Reads a line such as "VmRSS:   5120 kB": stol skips the blanks and stops at the unit, giving
// 5120. Answers 0 if there is no such line.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_RevokedSessionsMemory(benchmark::State& state) {
    auto& p = place();
    long before = 0;
    for (auto _ : state) {
        for (int s = 0; s < 1000; ++s) {
            // The counter therefore covers the last 900 sessions, or 90,000 of the 100,000 calls.
            if (s == 100) before = residentKb();  // after the first sessions warmed the allocator
            // A copy, because the other benchmarks call with the session named in the shared
            // scope.
            auto scope = p.scope;
            // 32 hexadecimal digits and the closing zero. The ids run from 1 to 3e8 with leading
            // zeros, so none equals the shared session's 32 letters "a".
            char id[33];
            std::snprintf(id, sizeof id, "%032x", s + 1);
            scope.session = id;
            p.doors->set(scope);
            // Half the calls name "record" and half "nope". Replies are dropped unchecked, since
            // only the memory left behind is measured.
            for (int i = 0; i < 100; ++i) p.doors->call(id, DoorCall{i % 2 ? "record" : "nope", {}});
            p.doors->revoke(id);
        }
    }
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
}
BENCHMARK(BM_RevokedSessionsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
