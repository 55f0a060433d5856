// The Files page's index on a generated tree of 100,000 files (10,000 of them Markdown, three
// over 10 MB, no skipped folders) beside `find ROOT -name '*.md' -type f` over the same tree:
// "walk_ratio" is the walk's time over find's (target at most 1.3), "refresh_ratio" a full
// refresh through the model over find's (target at most 2), "walk_cpu_ratio" the walk's processor
// time over find's (with its shell's; target at most 1.3, the headline printed at the end: both
// walk on one thread, so it is the steadier figure on a loaded machine), "peak_growth_mib" the resident
// peak's growth during the runs (target under 64). The walk reads the head of every Markdown file
// for its title and front matter, which find never opens: "read_floor_cpu_ms" is one thread
// listing the tree and opening, reading the first 4 KiB of and closing each Markdown file, the
// least any index of titles does (these files' dates are in their front matter).
// Filtering 5,000 rows for one keystroke: target under 2 ms. Set VELMOR_BENCH_TREE to reuse a
// tree between runs.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "Velmor/files/VelmorFileIndex.h"
#include "Velmor/files/VelmorFilesModel.h"

namespace {

namespace fs = std::filesystem;

long peakKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// 100 folders of 1,000 files: every tenth a Markdown file with front matter and a heading.
std::string tree() {
    static std::string root;
    if (!root.empty()) return root;
    if (const char* kept = std::getenv("VELMOR_BENCH_TREE")) {
        root = kept;
        if (fs::exists(root + "/.done")) return root;
    } else {
        static QTemporaryDir tmp;
        root = tmp.path().toStdString();
    }
    const std::string body =
        "---\nstatus: proposed\nupdated: 2025-03-04\n---\n# A document title\n\nSome text.\n";
    for (int d = 0; d < 100; ++d) {
        const std::string dir = root + "/folder" + std::to_string(d) + "/sub";
        fs::create_directories(dir);
        for (int i = 0; i < 1000; ++i) {
            const bool md = i % 10 == 0;
            std::ofstream(dir + "/" + std::to_string(i) + (md ? "-note.md" : ".txt")) << (md ? body : "x");
        }
    }
    const std::string big(11 * 1024 * 1024, 'a');
    for (int i = 0; i < 3; ++i)
        std::ofstream(root + "/folder" + std::to_string(i) + "/big.md") << "# Big\n" << big;
    std::ofstream(root + "/.done") << "";
    return root;
}

// Processor time of this process, or of the waited-for children, in seconds.
double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double childrenCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// find's wall time; its processor time (with the shell's that starts it) is added to `cpu`.
double findSeconds(const std::string& root, double& cpu) {
    const double cpu0 = childrenCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd = "find '" + root + "' -name '*.md' -type f > /dev/null";
    if (std::system(cmd.c_str()) != 0) return 0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += childrenCpuSeconds() - cpu0;
    return wall;
}

// The reading floor: the tree listed by d_type as find lists it, and each Markdown file opened,
// its first 4 KiB read and closed, on one thread.
void readFloor(int dirfd) {
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) return;
    char head[4096];
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR) {
            const int sub =
                ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) readFloor(sub);
        } else if (e->d_type == DT_REG && name.size() > 3 && name.substr(name.size() - 3) == ".md") {
            const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(::read(fd, head, sizeof head));
            ::close(fd);
        }
    }
    ::closedir(dir);
}

struct Headline {
    double walkCpuMs = 0, findCpuMs = 0, floorCpuMs = 0;
};
Headline g_headline;

void BM_WalkBesideFind(benchmark::State& state) {
    const std::string root = tree();
    const long before = peakKiB();
    double ours = 0;
    double find = 0;
    double refresh = 0;
    double oursCpu = 0;
    double findCpu = 0;
    double floorCpu = 0;
    for (auto _ : state) {
        find += findSeconds(root, findCpu);
        const double floor0 = processCpuSeconds();
        readFloor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        floorCpu += processCpuSeconds() - floor0;
        const double cpu0 = processCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        auto groups = velmor::VelmorFileIndex::velmor(root);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        oursCpu += processCpuSeconds() - cpu0;
        benchmark::DoNotOptimize(groups);
        // A full refresh: the model's worker walk and the hand-back to the main thread, which
        // sleeps in its event loop meanwhile as the app's does (processEvents with a time limit
        // never waits: polling it would take the walk's core from it).
        velmor::VelmorFilesModel model([] { return velmor::VelmorFilesModel::Repos{}; });
        QEventLoop loop;
        QObject::connect(&model, &velmor::VelmorFilesModel::changed, &loop, &QEventLoop::quit);
        t0 = std::chrono::steady_clock::now();
        model.refresh(root);
        if (model.loading()) loop.exec();
        refresh += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["walk_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["find_ms"] = find * 1000 / static_cast<double>(state.iterations());
    state.counters["walk_ratio"] = find > 0 ? ours / find : 0;
    // Processor time, steadier than wall time on a loaded machine.
    state.counters["walk_cpu_ms"] = oursCpu * 1000 / static_cast<double>(state.iterations());
    state.counters["find_cpu_ms"] = findCpu * 1000 / static_cast<double>(state.iterations());
    state.counters["walk_cpu_ratio"] = findCpu > 0 ? oursCpu / findCpu : 0;
    state.counters["read_floor_cpu_ms"] = floorCpu * 1000 / static_cast<double>(state.iterations());
    g_headline = {oursCpu, findCpu, floorCpu};
    state.counters["refresh_ms"] = refresh * 1000 / static_cast<double>(state.iterations());
    state.counters["refresh_ratio"] = find > 0 ? refresh / find : 0;
    state.counters["peak_growth_mib"] = static_cast<double>(peakKiB() - before) / 1024.0;
}
BENCHMARK(BM_WalkBesideFind)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FilterKeystroke(benchmark::State& state) {
    std::vector<velmor::VelmorFileGroup> groups(10);
    for (int g = 0; g < 10; ++g) {
        groups[g].id = "velmor:group" + std::to_string(g);
        groups[g].title = "group" + std::to_string(g);
        for (int i = 0; i < 500; ++i) {
            velmor::VelmorFileRow r;
            r.ref.path = "group" + std::to_string(g) + "/" + std::to_string(i) + "-a-longer-file-name.md";
            r.title = "A document about topic " + std::to_string(i);
            r.chip = i % 2 ? "read back" : "not read back";
            groups[g].rows.push_back(r);
        }
    }
    for (auto _ : state) {
        auto shown = velmor::VelmorFileIndex::filter(groups, "topic 42");
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Headline& h = g_headline;
    if (h.findCpuMs > 0 && h.floorCpuMs > 0) {
        const double ratio = h.walkCpuMs / h.findCpuMs;
        std::printf(
            "file index walk: processor time %.2fx find's (target <= 1.30: %s); %.2fx the reading floor, "
            "which is %.2fx find's\n",
            ratio, ratio <= 1.3 ? "met" : "NOT met", h.walkCpuMs / h.floorCpuMs, h.floorCpuMs / h.findCpuMs);
    }
    return 0;
}
