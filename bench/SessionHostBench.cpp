// The safety copies and the session host's admission, each beside what it is measured against:
//
//   FolderCapture / CpSameCopy: a plain tree (2,000 files and 20 MiB; VELMOR_BENCH_FULL=1: 20,000
//     files and 200 MiB) captured as a folder copy, against `cp` copying what the capture copies:
//     the bytes, links as links and the permission bits, no times, owners or extended attributes
//     (`cp -R -P --preserve=mode`, with `--reflink=always` on a file system that clones). Target:
//     at most 1.2x.
//   GitCapture / GitAddWriteTree: a repository (50 MiB; full: 200 MiB) captured as a git copy,
//     against bare `git add -A` and `git write-tree` into a fresh index. Target: at most 1.1x,
//     200 MiB under 2 s warm.
//   SendAdmission / RecordParse: a turn sent into a live session over a 200,000-line record,
//     against one full parse of the record. Target: under 50 ms.
//
// Usage: SessionHostBench [benchmark flags]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "BenchScratch.h"
#include "velmor_helper/host/SessionHost.h"
#include "velmor_helper/snapshot/FileSnapshotStore.h"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

// Only the variable's presence counts: an empty value or 0 also selects the full size.
bool full() {
    return std::getenv("VELMOR_BENCH_FULL") != nullptr;
}

std::string scratch(const std::string& name) {
    return velmor::bench::benchScratch("session-host", name);
}

// The command goes through the shell, so callers put paths in single quotes. A failure is reported
// on stderr and the benchmark goes on.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// `files` files of equal size in folders of 100, random bytes so that nothing compresses away.
void fillTree(const std::string& root, int files, std::size_t bytes) {
    // The fixed seed gives the same bytes on every run of the bench, so results compare like with
    // like.
    std::mt19937_64 random(7);
    std::string data(bytes, '\0');
    for (int i = 0; i < files; ++i) {
        // Integer division groups the files: file 250 becomes d2/f250.
        auto folder = root + "/d" + std::to_string(i / 100);
        fs::create_directories(folder);
        // Fills whole 8-byte words only. The sizes used here, 10 KiB and 256 KiB, divide by 8, so
        // no zero tail is left. The buffer is refilled for each file, so the files differ from one
        // another.
        for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
            auto value = random();
            std::memcpy(&data[at], &value, 8);
        }
        std::ofstream(folder + "/f" + std::to_string(i), std::ios::binary) << data;
    }
}

// Finds out by trying: it clones one small file onto another in the given folder and removes both,
// so the answer holds for the file system that folder is on.
bool clones(const std::string& folder) {
    auto a = folder + "/.probe-a", b = folder + "/.probe-b";
    std::ofstream(a) << "x";
    int from = ::open(a.c_str(), O_RDONLY), to = ::open(b.c_str(), O_WRONLY | O_CREAT, 0600);
    // FICLONE is issued on the destination, with the source descriptor as its argument.
    bool ok = ::ioctl(to, FICLONE, from) == 0;
    ::close(from);
    ::close(to);
    fs::remove(a);
    fs::remove(b);
    return ok;
}

struct Tree {
    Tree()
        : root(scratch("tree")),
          store(scratch("store"), FileSnapshotStore::kSizeLimit, {}, {},
                SnapshotLimits{std::chrono::minutes(10), std::chrono::minutes(10), 1ull << 40}) {
        // 2,000 files of 10 KiB are about 20 MiB; the full size of 20,000 is about 200 MiB.
        fillTree(root, full() ? 20000 : 2000, 10 * 1024);
    }
    std::string root;
    FileSnapshotStore store;
};

// Shared by FolderCapture and CpSameCopy, so both copy the very same files and the tree is filled
// once.
Tree& tree() {
    static Tree t;
    return t;
}

void FolderCapture(benchmark::State& state) {
    tree();  // made before the clock runs
    int n = 0;
    for (auto _ : state) {
        // Each capture gets a turn name of its own: t0, t1, t2.
        std::string turn = "t" + std::to_string(n++);
        auto made = tree().store.captureRecord(turn, tree().root);
        if (!made) state.SkipWithError(made.status().message().c_str());
        // The copy is deleted with the clock stopped, so the deletion is not timed and copies do
        // not pile up on the disk.
        state.PauseTiming();
        fs::remove_all(tree().store.root() + "/" + turn);
        state.ResumeTiming();
    }
}
BENCHMARK(FolderCapture)->Unit(benchmark::kMillisecond)->Iterations(3);

void CpSameCopy(benchmark::State& state) {
    tree();
    const std::string target = scratch("cp");
    // With "always" cp fails where it cannot clone, instead of quietly copying bytes, so the flag
    // is added only after the probe has succeeded in the target folder.
    const std::string reflink = clones(target) ? " --reflink=always" : "";
    for (auto _ : state) {
        // The copying happens in a child process. It shows in the wall time, while the library's
        // CPU column covers only this process.
        run("cp -R -P --preserve=mode" + reflink + " '" + tree().root + "' '" + target + "/copy'");
        state.PauseTiming();
        // The copy has to go before the next round: if the folder already existed, cp would place
        // the tree inside it.
        fs::remove_all(target + "/copy");
        state.ResumeTiming();
    }
    fs::remove_all(target);
}
BENCHMARK(CpSameCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Repo {
    Repo()
        : root(scratch("repo")),
          store(scratch("gitstore"), FileSnapshotStore::kSizeLimit, {}, {},
                SnapshotLimits{std::chrono::minutes(10), std::chrono::minutes(10), 1ull << 40}) {
        // 200 files of 256 KiB make 50 MiB, 800 make 200 MiB.
        fillTree(root, full() ? 800 : 200, 256 * 1024);
        // Everything is committed, so the work tree is clean and its blobs are already in the
        // object store. The name and mail given with -c let the commit work without any git
        // configuration.
        run("cd '" + root +
            "' && git init -q . && git add -A && git -c user.email=a@b -c user.name=a commit -qm x");
    }
    std::string root;
    FileSnapshotStore store;
};

Repo& repo() {
    static Repo r;
    return r;
}

void GitCapture(benchmark::State& state) {
    repo();
    int n = 0;
    for (auto _ : state) {
        std::string turn = "g" + std::to_string(n++);
        auto made = repo().store.captureRecord(turn, repo().root);
        if (!made) state.SkipWithError(made.status().message().c_str());
        state.PauseTiming();
        fs::remove_all(repo().store.root() + "/" + turn);
        state.ResumeTiming();
    }
}
BENCHMARK(GitCapture)->Unit(benchmark::kMillisecond)->Iterations(3);

void GitAddWriteTree(benchmark::State& state) {
    repo();
    const std::string side = scratch("gitbare");
    for (auto _ : state) {
        // Index and new objects go to the side folder, so the repository itself stays unchanged
        // between rounds; the alternates let git find the blobs already committed. The inner sh is
        // needed for mkdir: its script is in single quotes, so the variable is expanded there,
        // where the assignments before it are in force.
        run("cd '" + repo().root + "' && GIT_INDEX_FILE='" + side + "/index' GIT_OBJECT_DIRECTORY='" + side +
            "/objects' GIT_ALTERNATE_OBJECT_DIRECTORIES='" + repo().root +
            "/.git/objects' sh -c 'mkdir -p \"$GIT_OBJECT_DIRECTORY\" && git add -A && git write-tree "
            ">/dev/null'");
        state.PauseTiming();
        // Without this the next round would find a filled index and could skip hashing files whose
        // stat data match.
        fs::remove_all(side);
        fs::create_directories(side);
        state.ResumeTiming();
    }
    fs::remove_all(side);
}
BENCHMARK(GitAddWriteTree)->Unit(benchmark::kMillisecond)->Iterations(3);

// A session that takes every turn and ends it at once.
class QuickSession final : public AgentSession {
public:
    std::shared_ptr<AgentEventStream> events() const override { return m_events; }
    // The whole turn is pushed before send returns and nothing is awaited, so the session adds
    // next to no time of its own. An empty optional means no error.
    asio::awaitable<std::optional<AgentSeamError>> send(Turn) override {
        m_events->push(AgentEvent::Started{SessionID{"bench"}, std::nullopt});
        m_events->push(AgentEvent::UsageReport{Usage{Usage::Scope::turn, 0.001, {}, {}, false}});
        m_events->push(AgentEvent::Ended{TurnEnd{SessionID{"bench"}, TurnEnd::Reason::done(), "ok"}});
        co_return std::nullopt;
    }
    asio::awaitable<void> stop() override {
        m_events->finish();
        co_return;
    }

private:
    std::shared_ptr<AgentEventStream> m_events = std::make_shared<AgentEventStream>();
};

// The start function handed to SessionHost. It ignores the spec and launches no program, which
// leaves the host's own work to be measured.
asio::awaitable<SessionHost::Started> quickStart(SessionSpec, std::optional<SessionID>) {
    co_return std::shared_ptr<AgentSession>(std::make_shared<QuickSession>());
}

// The parameters are taken by value so that the coroutine's frame owns them; it runs on another
// thread after the call that created it has returned.
asio::awaitable<std::optional<Result<HostTurn, HostFailure>>> sending(std::shared_ptr<SessionHost> host,
                                                                      SessionSpec spec) {
    // Named arguments: g++ 12 may destroy a prvalue argument inside a co_await expression twice.
    TalkID talk = *TalkID::make("chat-bench");
    Turn turn{"hello", {}};
    co_return co_await host->send(std::move(talk), std::move(spec), std::move(turn));
}

struct BigRecord {
    BigRecord()
        : folder(scratch("record")),
          record(*HostRecord::over(folder + "/record")),
          kept(KeptText::over(folder + "/kept")) {
        // One stamp serves all lines, so the whole record falls on the current day and month.
        auto stamp = HostRecord::stamp(std::chrono::system_clock::now());
        std::ofstream out(record.file(), std::ios::binary);
        for (int i = 0; i < 200000; ++i) {
            RecordLine line{stamp.at,
                            stamp.day,
                            stamp.month,
                            "turn",
                            "chat-" + std::to_string(i % 500),
                            "life",
                            "/home/p",
                            {},
                            "s" + std::to_string(i % 700),
                            {},
                            "done",
                            0.01};
            out << line.toJson().dump() << "\n";
        }
        // Closing flushes the stream, so the file is complete before anything reads it.
        out.close();
        fs::permissions(record.file(), fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string folder;
    HostRecord record;
    std::unique_ptr<KeptText> kept;
};

BigRecord& bigRecord() {
    static BigRecord r;
    return r;
}

void SendAdmission(benchmark::State& state) {
    bigRecord();
    asio::io_context io;
    // Keeps io.run() from returning while no coroutine is pending, as happens between two sends.
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto host = SessionHost::make(io.get_executor(), quickStart, bigRecord().record, *bigRecord().kept, [] {
        return SpendLimits{100000.0, 900000.0, {}, 60, 300};
    });
    SessionSpec spec;
    spec.program.url = "/usr/bin/claude";
    spec.life = LifeID{"life"};
    spec.folder = bigRecord().folder;
    // The first send is made outside the timed loop, so the loop measures sends to a session that
    // has already been started. get() blocks this thread while the runner does the work; called on
    // the runner it would wait for itself.
    auto first = *asio::co_spawn(io, sending(host, spec), asio::use_future).get();
    if (!first) state.SkipWithError(describe(first.failure()).c_str());
    while (first && first->events->nextFor(std::chrono::seconds(5))) {
    }
    for (auto _ : state) {
        // The time covers handing the coroutine to the runner thread, the host's send and waking
        // this thread again.
        auto sent = *asio::co_spawn(io, sending(host, spec), asio::use_future).get();
        if (!sent) {
            state.SkipWithError(describe(sent.failure()).c_str());
            // Leaves the loop but not the function, so the runner below is still stopped and
            // joined.
            break;
        }
        state.PauseTiming();
        while (sent->events->nextFor(std::chrono::seconds(5))) {
        }
        state.ResumeTiming();
    }
    // stopAll needs the runner, so it finishes before the guard is released and the context
    // stopped; with io stopped first, this get() would wait forever.
    asio::co_spawn(io, host->stopAll(), asio::use_future).get();
    work.reset();
    io.stop();
    runner.join();
}
BENCHMARK(SendAdmission)->Unit(benchmark::kMillisecond)->Iterations(20);

void RecordParse(benchmark::State& state) {
    bigRecord();
    // DoNotOptimize keeps the compiler from dropping the unused result.
    for (auto _ : state) benchmark::DoNotOptimize(bigRecord().record.lines());
}
BENCHMARK(RecordParse)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
