// The hand-over's copy check against the file walk it stands beside, and the work journal's
// opening against the plain work it cannot avoid.
//
// HandOverCheck: `loadedPrint` and `planted` over a large copy, each against
// `find COPY -name .git -prune -o -print` over the same tree, run in turns in the same iterations
// so that a loaded machine slows all three alike. Targets: `planted` (which walks the copy again
// through `loadedPrint`) at most 1.3 times find, and well inside the 4.8 s the hand-over waits.
// The copy holds VELMOR_WORK_BENCH_ENTRIES entries as the walk counts them (default 100,000; the
// targets are stated at 1,000,000, the most the walk looks at).
//
// JournalOpen: a journal of 500 pieces, each written 20 times with 20,000 bytes of words (about
// 200 MB), opened: every line replayed with its digest checked, then compacted to one line per
// piece. Targets: at most 1.5 times one JSON parse plus one SHA-256 of every line, and a peak of
// memory during the opening under twice the compacted file.
//
// Counters ending in "_x" are the measured ratios; "*_target" stand beside them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchScratch.h"
#include "velmor_helper/guard/Sha256Stream.h"
#include "velmor_helper/work/WorkCopy.h"
#include "velmor_helper/work/WorkJournal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPerFolder = 99;

std::size_t wanted() {
    const char* text = std::getenv("VELMOR_WORK_BENCH_ENTRIES");
    return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 100000;
}

struct Tree {
    std::string root;
    std::size_t entries = 0;  // as the walk counts them: everything but what lies inside .git
};

void touch(const std::string& path, const char* text = "") {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (*text && ::write(fd, text, std::char_traits<char>::length(text)) < 0) std::abort();
    ::close(fd);
}

// A copy of folders with 99 empty files each, a CLAUDE.md every 50 folders, a .claude folder and
// a .git folder, holding at most the wanted number of entries.
const Tree& tree() {
    static Tree made = [] {
        Tree t;
        t.root = velmor::bench::benchScratch("work-copy", "tree");
        fs::create_directories(t.root + "/.git/objects");
        fs::create_directories(t.root + "/.git/hooks");
        std::ofstream(t.root + "/.git/config") << "[core]\n";
        fs::create_directories(t.root + "/.claude");
        touch(t.root + "/.claude/settings.json", "{}");
        t.entries = 3;  // .git, .claude and its settings
        const std::size_t folders = (wanted() - t.entries) / (kPerFolder + 1);
        for (std::size_t f = 0; f < folders; ++f) {
            const std::string folder = t.root + "/d" + std::to_string(f);
            ::mkdir(folder.c_str(), 0700);
            for (std::size_t i = 0; i < kPerFolder; ++i) {
                if (i == 0 && f % 50 == 0)
                    touch(folder + "/CLAUDE.md", "be kind");
                else
                    touch(folder + "/f" + std::to_string(i));
            }
            t.entries += kPerFolder + 1;
        }
        return t;
    }();
    return made;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void HandOverCheck(benchmark::State& state) {
    const Tree& t = tree();
    const std::string command = "find '" + t.root + "' -name .git -prune -o -print > /dev/null";
    const auto config = velmor::WorkCopy::configDigest(t.root);
    const auto loaded = velmor::WorkCopy::loadedPrint(t.root);
    if (!config || !loaded) {
        state.SkipWithError("the copy could not be fingerprinted");
        return;
    }
    const std::string own = velmor::bench::benchScratch("work-copy", "own");
    if (std::system(command.c_str()) != 0) {  // warms the caches for all three
        state.SkipWithError("find failed");
        return;
    }
    double find = 0, print = 0, planted = 0;
    for (auto _ : state) {
        auto at = Clock::now();
        benchmark::DoNotOptimize(std::system(command.c_str()));
        auto found = Clock::now();
        benchmark::DoNotOptimize(velmor::WorkCopy::loadedPrint(t.root));
        auto printed = Clock::now();
        auto finding = velmor::WorkCopy::planted(t.root, own, {}, config, loaded);
        auto checked = Clock::now();
        if (finding) {
            state.SkipWithError(("the clean copy was refused: " + *finding).c_str());
            break;
        }
        find += seconds(found - at);
        print += seconds(printed - found);
        planted += seconds(checked - printed);
    }
    fs::remove_all(own);
    const double n = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(t.entries);
    state.counters["find_s"] = find / n;
    state.counters["loadedPrint_s"] = print / n;
    state.counters["planted_s"] = planted / n;
    state.counters["loadedPrint_x"] = print / find;
    state.counters["planted_x"] = planted / find;
    state.counters["planted_x_target"] = 1.3;
    state.counters["wait_s"] = 4.8;
}
BENCHMARK(HandOverCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
void parseAndHashEveryLine(const std::string& text) {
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

// A line of /proc/self/status in kB.
double statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr);
    return -1;
}

// Resets the peak of resident memory to what is resident now.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

void JournalOpen(benchmark::State& state) {
    const std::string folder = velmor::bench::benchScratch("work-copy", "journal");
    const std::string& text = journalText();
    double baseline = 0, open = 0, peakKb = -1, compacted = 0;
    for (auto _ : state) {
        auto at = Clock::now();
        parseAndHashEveryLine(text);
        auto parsed = Clock::now();
        fs::permissions(folder, fs::perms::owner_all);
        std::ofstream(folder + "/journal.jsonl", std::ios::trunc) << text;
        const bool peakKnown = resetPeak();
        const double before = statusKb("VmRSS:");
        auto opening = Clock::now();
        auto journal = velmor::WorkJournal::open(folder);
        auto opened = Clock::now();
        if (peakKnown) peakKb = std::max(peakKb, statusKb("VmHWM:") - before);
        if (!journal || (*journal)->table().rows.size() != 500) {
            state.SkipWithError("the journal did not open whole");
            break;
        }
        compacted = static_cast<double>(fs::file_size(folder + "/journal.jsonl"));
        baseline += seconds(parsed - at);
        open += seconds(opened - opening);
    }
    fs::remove_all(folder);
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["open_x"] = open / baseline;
    state.counters["open_x_target"] = 1.5;
    state.counters["compacted_MB"] = compacted / 1e6;
    if (peakKb >= 0) {
        state.counters["peak_MB"] = peakKb * 1024 / 1e6;
        state.counters["peak_x"] = peakKb * 1024 / compacted;
        state.counters["peak_x_target"] = 2;
    }
}
BENCHMARK(JournalOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
