#include "velmor_helper/snapshot/FileSnapshotStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/helper/HelperFakes.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/base/ProgramRun.h"
#include "velmor_helper/core/HelperService.h"
#include "velmor_helper/snapshot/FolderCopy.h"

namespace velmor {
namespace {

using test::TempFolder;
using namespace std::chrono_literals;
using Undone = FileSnapshotStore::Undone;

void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Store {
    explicit Store(std::int64_t sizeLimit = FileSnapshotStore::kSizeLimit, SnapshotLimits limits = {},
                   SnapshotPrograms programs = {})
        : store(
              dir / "helper/snapshots", sizeLimit, {dir / "Velmor Scratch"}, [this] { return now; }, limits,
              programs) {}
    std::string project(const std::string& name) {
        auto folder = dir.folder(name);
        dir.write(name + "/a.txt", "alpha");
        dir.write(name + "/sub/b.txt", "beta");
        return folder;
    }
    TempFolder dir;
    std::chrono::system_clock::time_point now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    FileSnapshotStore store;
};

void gitInit(const std::string& folder) {
    sh("cd '" + folder +
       "' && git init -q . && git -c user.email=a@b -c user.name=a add -A && "
       "git -c user.email=a@b -c user.name=a commit -qm one");
}

TEST(FileSnapshotStore, TurnNamesAreCheckedBeforeAnythingIsMade) {
    Store s;
    auto project = s.project("p");
    for (std::string bad : {std::string(129, 'a'), std::string(1u << 20, 'a'), std::string(),
                            std::string("a/b"), std::string("a.b")}) {
        auto made = s.store.captureRecord(bad, project);
        ASSERT_FALSE(made) << bad;
        EXPECT_EQ(made.status().message(), "Velmor could not name this turn's safety copy.");
    }
    EXPECT_TRUE(s.store.captureRecord(std::string(128, 'a'), project));
    EXPECT_EQ(s.store.captureRecord("t", s.dir / "missing").status().message(), "Could not find the folder.");
}

TEST(FileSnapshotStore, AFolderCopyIsUndoneWithoutOverwritingAnything) {
    Store s;
    auto project = s.project("p");
    s.dir.write("p/.git", "gitdir: elsewhere");  // a .git that is a file: still a folder copy
    ASSERT_EQ(::symlink("a.txt", (project + "/link").c_str()), 0);
    auto made = s.store.captureRecord("turn-1", project);
    ASSERT_TRUE(made) << made.status().message();
    EXPECT_EQ(made->kind, "folder");
    EXPECT_EQ(made->project, project);

    // A second capture of the turn finds the first copy.
    s.dir.write("p/new.txt", "later");
    auto again = s.store.captureRecord("turn-1", project);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->made, made->made);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "helper/snapshots/turn-1") &&
                 std::filesystem::exists(s.dir / "helper/snapshots/turn-1/files/new.txt"));

    ::unlink((project + "/a.txt").c_str());
    ::unlink((project + "/link").c_str());
    s.dir.write("p/sub/b.txt", "changed");
    auto undone = s.store.undo("turn-1");
    ASSERT_TRUE(undone) << undone.status().message();
    ASSERT_EQ(undone->size(), 1u);
    EXPECT_EQ(undone->front(), (Undone{project, {"a.txt", "link", "sub/b.txt.velmor-restored-turn-1"}}));
    EXPECT_EQ(testing::slurp(project + "/a.txt"), "alpha");
    EXPECT_EQ(testing::slurp(project + "/sub/b.txt"), "changed");
    EXPECT_EQ(testing::slurp(project + "/sub/b.txt.velmor-restored-turn-1"), "beta");
    EXPECT_EQ(testing::slurp(project + "/new.txt"), "later");
    EXPECT_EQ(testing::slurp(project + "/.git"), "gitdir: elsewhere");
    // Undo again finds everything in place.
    EXPECT_EQ(s.store.undo("turn-1")->front().paths, std::vector<std::string>{});
}

TEST(FileSnapshotStore, AGitRepositoryIsCopiedAsObjectsAndPutBackFromThem) {
    Store s;
    auto project = s.project("repo");
    s.dir.write("repo/.gitignore", "ignored.txt\n");
    s.dir.write("repo/ignored.txt", "noise");
    gitInit(project);
    s.dir.write("repo/untracked.txt", "fresh");
    auto made = s.store.captureRecord("turn-1", project);
    ASSERT_TRUE(made) << made.status().message();
    EXPECT_EQ(made->kind, "git");
    ASSERT_TRUE(made->tree);
    EXPECT_EQ(made->tree->size(), 40u);
    EXPECT_FALSE(made->warning);
    // The person's repository is untouched: its index does not know the untracked file.
    EXPECT_EQ(
        ::system(
            ("cd '" + project + "' && git ls-files --error-unmatch untracked.txt >/dev/null 2>&1").c_str()) ==
            0,
        false);

    ::unlink((project + "/untracked.txt").c_str());
    ::unlink((project + "/ignored.txt").c_str());
    s.dir.write("repo/a.txt", "edited");
    auto undone = s.store.undo("turn-1");
    ASSERT_TRUE(undone) << undone.status().message();
    EXPECT_EQ(undone->front().paths,
              (std::vector<std::string>{"a.txt.velmor-restored-turn-1", "untracked.txt"}));
    EXPECT_EQ(testing::slurp(project + "/untracked.txt"), "fresh");
    EXPECT_FALSE(std::filesystem::exists(project + "/ignored.txt"));
    EXPECT_FALSE(std::filesystem::exists(s.dir / "helper/snapshots/turn-1/restore"));
}

// A repository made inside the project with no commit yet (git init d) cannot be added as git's
// link to a commit: it is copied as files, at any depth, and every later copy still works.
TEST(FileSnapshotStore, ARepositoryWithNoCommitInsideIsCopiedAsFiles) {
    Store s;
    auto project = s.project("repo");
    gitInit(project);
    sh("git init -q '" + project + "/x/d' && git init -q '" + project + "/x/d/e'");
    s.dir.write("repo/x/d/f.txt", "inner");
    s.dir.write("repo/x/d/e/g.txt", "deeper");
    s.dir.write("repo/x/d/.gitignore", "skip.txt\n");
    s.dir.write("repo/x/d/skip.txt", "noise");
    for (const char* turn : {"turn-1", "turn-2"}) {
        auto made = s.store.captureRecord(turn, project);
        ASSERT_TRUE(made) << turn << ": " << made.status().message();
        EXPECT_EQ(made->kind, "git");
    }
    ::unlink((project + "/x/d/f.txt").c_str());
    ::unlink((project + "/x/d/e/g.txt").c_str());
    ::unlink((project + "/x/d/skip.txt").c_str());
    auto undone = s.store.undo("turn-2");
    ASSERT_TRUE(undone) << undone.status().message();
    EXPECT_EQ(undone->front().paths, (std::vector<std::string>{"x/d/e/g.txt", "x/d/f.txt"}));
    EXPECT_EQ(testing::slurp(project + "/x/d/f.txt"), "inner");
    EXPECT_EQ(testing::slurp(project + "/x/d/e/g.txt"), "deeper");
    EXPECT_FALSE(std::filesystem::exists(project + "/x/d/skip.txt"));
    EXPECT_TRUE(std::filesystem::exists(project + "/x/d/.git/HEAD"));
}

// A copy taken while a sandboxed command runs sees the sandbox's empty mount points; once the
// sandbox takes them away, undo must not put them into the project. Files with words in them, and
// empty files under other names, come back as usual.
TEST(FileSnapshotStore, UndoLeavesOutASandboxsEmptyMountPoints) {
    for (bool git : {false, true}) {
        Store s;
        const std::string name = git ? "repo" : "p";
        auto project = s.project(name);
        if (git) gitInit(project);
        for (const char* stub : {".bashrc", ".profile", ".gitconfig", ".mcp.json", ".claude/settings.json"})
            s.dir.write(name + "/" + stub, "");
        s.dir.write(name + "/.zshrc", "export A=1\n");
        s.dir.write(name + "/empty.txt", "");
        ASSERT_TRUE(s.store.captureRecord("turn-1", project));
        // The sandbox ends and its stubs go; then the AI's step removes files of the project.
        for (const char* gone : {".bashrc", ".profile", ".gitconfig", ".mcp.json", ".claude/settings.json",
                                 ".zshrc", "empty.txt", "a.txt"})
            ::unlink((project + "/" + gone).c_str());
        auto undone = s.store.undo("turn-1");
        ASSERT_TRUE(undone) << undone.status().message();
        EXPECT_EQ(undone->front().paths, (std::vector<std::string>{".zshrc", "a.txt", "empty.txt"}))
            << (git ? "git" : "folder");
    }
}

TEST(FileSnapshotStore, TheSizeWarningStartsOneByteAboveTheLimit) {
    for (auto [limit, warned] : {std::pair<std::int64_t, bool>{5 + 4, false}, {5 + 4 - 1, true}}) {
        Store s(limit);
        auto project = s.project("repo");  // "alpha" and "beta": nine bytes
        gitInit(project);
        auto made = s.store.captureRecord("t", project);
        ASSERT_TRUE(made) << made.status().message();
        EXPECT_EQ(made->warning.has_value(), warned) << limit;
    }
}

TEST(FileSnapshotStore, ScratchFoldersAlwaysGetAFolderCopy) {
    Store s;
    auto project = s.project("Velmor Scratch/life-1");
    gitInit(project);
    auto made = s.store.captureRecord("t", project);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->kind, "folder");
    EXPECT_FALSE(std::filesystem::exists(s.dir / ("helper/snapshots/t")) &&
                 std::filesystem::exists(s.dir / "helper/snapshots/t/x/files/.git"));
}

TEST(FileSnapshotStore, AStoreInsideTheProjectIsRefused) {
    Store s;
    auto made = s.store.captureRecord("t", s.dir.path());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.status().message(), "Velmor's safety copy folder must be outside the project.");
    EXPECT_FALSE(std::filesystem::exists(s.dir / "helper/snapshots/t"));
    EXPECT_EQ(s.store.captureRecord("t", "/").status().message(),
              "Velmor's safety copy folder must be outside the project.");
}

TEST(FileSnapshotStore, CopiesExpireAfterSevenDays) {
    Store s;
    auto project = s.project("p");
    ASSERT_TRUE(s.store.captureRecord("old", project));
    s.now += std::chrono::seconds(604800);
    EXPECT_TRUE(s.store.undo("old"));
    s.now += std::chrono::seconds(1);
    auto expired = s.store.undo("old");
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.status().message(), "This safety copy has expired.");
    // An entry without a record is never removed.
    s.dir.folder("helper/snapshots/odd/inner");
    EXPECT_EQ(*s.store.cleanup(), 1);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "helper/snapshots/old"));
    EXPECT_TRUE(std::filesystem::exists(s.dir / "helper/snapshots/odd/inner"));
}

TEST(FileSnapshotStore, UndoSkipsPathsThatNowLeadOutOfTheProject) {
    Store s;
    auto project = s.project("p");
    ASSERT_TRUE(s.store.captureRecord("t", project));
    TempFolder outside;
    std::filesystem::remove_all(project + "/sub");
    ASSERT_EQ(::symlink(outside.path().c_str(), (project + "/sub").c_str()), 0);
    ::unlink((project + "/a.txt").c_str());
    auto undone = s.store.undo("t");
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->front().paths, std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(std::filesystem::exists(outside / "b.txt"));
}

TEST(FileSnapshotStore, AFolderTooLargeToCopyInTimeStopsTheWriteAndLeavesNothing) {
    SnapshotLimits limits;
    limits.copyBytes = 4;
    Store s(FileSnapshotStore::kSizeLimit, limits);
    auto project = s.project("p");
    auto made = s.store.captureRecord("t", project);
    if (made) GTEST_SKIP() << "this file system clones files, so nothing is copied";
    EXPECT_EQ(
        made.status().message(),
        "Velmor could not make its safety copy: the folder is larger than Velmor copies before a write. This "
        "write was stopped.");
    EXPECT_FALSE(std::filesystem::exists(s.dir / "helper/snapshots/t"));
}

TEST(FileSnapshotStore, RecordsKeepTheirFieldsThroughJson) {
    FileSnapshotStore::Record record{
        "t",
        "/p/q",
        "git",
        std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 10)),
        std::string("abc"),
        std::nullopt};
    std::string text = FileSnapshotStore::encode(record);
    EXPECT_EQ(text,
              "{\"turn\":\"t\",\"project\":\"\\/p\\/q\",\"kind\":\"git\",\"made\":10.0,\"tree\":\"abc\"}");
    EXPECT_EQ(FileSnapshotStore::decode(text), record);
    EXPECT_FALSE(FileSnapshotStore::decode("{\"turn\":\"t\"}"));
}

TEST(ProgramRun, APastDeadlineKillsTheWholeProcessGroup) {
    TempFolder dir;
    auto started = std::chrono::steady_clock::now();
    auto ran = ProgramRun::run("/bin/sh", {"-c", "sleep 30 & echo $! > '" + (dir / "pid") + "'; sleep 30"},
                               dir.path(), ProgramRun::ownEnvironment(), started + 1500ms);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.status().code(), Status::Code::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    pid_t child = std::stoi(testing::slurp(dir / "pid"));
    // Gone, or a zombie waiting for whoever reaps orphans, once the kernel has carried out the kill.
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    EXPECT_TRUE(test::eventually([&] {
        const std::string state = testing::slurp(stat);
        const auto close = state.rfind(')');
        return state.empty() || (close != std::string::npos && state[close + 2] == 'Z');
    })) << "the background child outlived its group: "
        << testing::slurp(stat);

    auto both = ProgramRun::run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, dir.path(), {},
                                std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->status, 3);
    EXPECT_EQ(both->out, "out\n");
    EXPECT_EQ(both->err, "err\n");

    // A program that closes its output and goes on is still held to the deadline.
    started = std::chrono::steady_clock::now();
    auto quiet =
        ProgramRun::run("/bin/sh", {"-c", "exec >/dev/null 2>&1; sleep 30"}, dir.path(), {}, started + 500ms);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.status().code(), Status::Code::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);

    // Output past its cap is read and dropped, so a chatty program neither stalls nor fills memory.
    ProgramRun::Limits small;
    small.outBytes = 10;
    auto capped = ProgramRun::run("/bin/sh", {"-c", "head -c 300000 /dev/zero"}, dir.path(),
                                  ProgramRun::ownEnvironment(), std::chrono::steady_clock::now() + 5s, small);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->status, 0);
    EXPECT_EQ(capped->out.size(), 10u);
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

bool anyProcessNames(const std::string& text) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::string environ = testing::slurp(entry.path().string() + "/environ");
        if (environ.find(text) != std::string::npos) return true;
    }
    return false;
}

// A git that outlasts the capture's bound: the write is stopped in time, nothing is left behind,
// and the next capture is not held up.
TEST(FileSnapshotStore, ASlowGitIsStoppedAtTheBoundAndLeavesNothing) {
    SnapshotLimits limits;
    limits.capture = 300ms;
    Store s(FileSnapshotStore::kSizeLimit, limits);
    auto project = s.project("big");
    gitInit(project);
    sh("head -c 200000000 /dev/urandom > '" + project + "/blob.bin'");
    auto started = std::chrono::steady_clock::now();
    auto made = s.store.captureRecord("slow", project);
    ASSERT_FALSE(made) << "git copied 200 MB within the bound";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(
        made.status().message(),
        "Velmor could not make its safety copy: /usr/bin/git took too long and was stopped. This write was "
        "stopped.");
    EXPECT_FALSE(std::filesystem::exists(s.dir / "helper/snapshots/slow"));
    EXPECT_FALSE(anyProcessNames(s.dir / "helper/snapshots/slow"));

    auto small = s.project("small");
    auto next = s.store.captureRecord("quick", small);
    EXPECT_TRUE(next) << next.status().message();
}

using test::eventually;

// A git that stops at its first run until the test lets it go, as a git waiting on a lock or a
// slow disk would.
struct HeldGit {
    explicit HeldGit(const TempFolder& dir)
        : started(dir / "git-started"),
          gate(dir / "git-gate"),
          released(dir / "git-released"),
          program(dir / "held-git") {
        EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        dir.write("held-git", "#!/bin/sh\nif [ ! -e '" + released + "' ]; then touch '" + started +
                                  "'; read go < '" + gate + "'; fi\nexec /usr/bin/git \"$@\"\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    // The git may have touched its start file and not yet opened the fifo: a write-only open
    // would fail then (no reader), and the git would wait for ever. Open it both ways, so the
    // open never fails, and keep it open until the git has read its line.
    void release() {
        std::ofstream(released) << "";
        if (held < 0) held = ::open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (held >= 0) {
            EXPECT_EQ(::write(held, "go\n", 3), 3);
        }
    }
    ~HeldGit() {
        if (held >= 0) ::close(held);
    }
    std::string started, gate, released, program;
    int held = -1;
};

// While one capture's git hangs, captures of other folders go on; a second write of the same
// turn into the same folder waits for that copy and gets its record.
TEST(FileSnapshotStore, AHungGitHoldsUpOnlyItsOwnCopy) {
    TempFolder scripts;
    HeldGit git(scripts);
    SnapshotLimits limits;
    limits.capture = 120s;  // the test, not the bound, lets the git go
    Store s(FileSnapshotStore::kSizeLimit, limits, {.git = git.program, .tar = "/usr/bin/tar"});
    auto repo = s.project("repo");
    gitInit(repo);
    auto plain = s.project("plain");

    auto hung = std::async(std::launch::async, [&] { return s.store.captureRecord("turn-1", repo); });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(git.started); }));
    auto same = std::async(std::launch::async, [&] { return s.store.captureRecord("turn-1", repo); });
    auto other = std::async(std::launch::async, [&] { return s.store.captureRecord("turn-2", plain); });
    const bool otherDone = other.wait_for(60s) == std::future_status::ready;
    const bool sameWaits = same.wait_for(0s) != std::future_status::ready;
    git.release();
    ASSERT_TRUE(otherDone) << "a capture of another folder waited for the hung git";
    EXPECT_TRUE(sameWaits);
    auto otherMade = other.get();
    EXPECT_TRUE(otherMade) << otherMade.status().message();
    auto first = hung.get();
    auto second = same.get();
    ASSERT_TRUE(first) << first.status().message();
    ASSERT_TRUE(second) << second.status().message();
    EXPECT_EQ(first->kind, "git");
    EXPECT_EQ(*first, *second);
}

// A file swapped for a pipe between the walk's look and its open: the copy neither waits for a
// writer (holding the store) nor copies the pipe.
TEST(FolderCopy, AFileSwappedForAPipeDoesNotHoldTheCopy) {
    TempFolder dir;
    const std::string project = dir.folder("p");
    const std::string name = project + "/swap";
    // One pipe and one file, each kept under a name of its own and linked in turn at `name`, so
    // a reader stuck on the pipe can be let go.
    const std::string pipe = dir / "keep-pipe", file = dir / "keep-file", spare = dir / "spare";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::ofstream(file) << "f";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            for (const auto& kept : {file, pipe}) {
                (void)::unlink(spare.c_str());
                // The spare name was just removed; should the link still fail, the round is skipped.
                if (::link(kept.c_str(), spare.c_str()) != 0) continue;
                (void)::rename(spare.c_str(), name.c_str());
            }
        }
    });
    auto copies = std::async(std::launch::async, [&] {
        for (int i = 0; i < 800; ++i) {
            const std::string into = dir / ("copy-" + std::to_string(i));
            auto made = FolderCopy::copy(project, into, {1 << 20, std::chrono::steady_clock::now() + 60s});
            if (!made) return made.status();
            std::filesystem::remove_all(into);
        }
        return Status::ok();
    });
    const bool done = copies.wait_for(60s) == std::future_status::ready;
    stop = true;
    swapper.join();
    if (!done) {
        // Lets a reader stuck on the pipe go, so the test can end.
        while (copies.wait_for(10ms) != std::future_status::ready) {
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    ASSERT_TRUE(done) << "a copy waited on a pipe that took a file's place";
    Status all = copies.get();
    EXPECT_TRUE(all) << all.message();
}

// Undo looks at every file before it writes one: a pipe put where a copied file was is not read
// (it would wait for a writer), and an undo past its bound leaves the project as it was.
TEST(FileSnapshotStore, UndoEitherPutsEverythingBackOrChangesNothing) {
    SnapshotLimits limits;
    Store s(FileSnapshotStore::kSizeLimit, limits);
    auto project = s.project("p");
    for (int i = 0; i < 12; ++i) s.dir.write("p/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    ASSERT_TRUE(s.store.captureRecord("t", project));
    // The copy's last file in walk order becomes a pipe in the project; the rest are deleted.
    std::string last;
    for (const auto& entry : std::filesystem::directory_iterator(s.dir / "helper/snapshots/t")) {
        for (const auto& item : std::filesystem::directory_iterator(entry.path() / "files"))
            if (item.is_regular_file()) last = item.path().filename();
    }
    ASSERT_FALSE(last.empty());
    for (const auto& item : std::filesystem::directory_iterator(project))
        if (item.is_regular_file()) std::filesystem::remove(item.path());
    ASSERT_EQ(::mkfifo((project + "/" + last).c_str(), 0600), 0);

    auto undo = std::async(std::launch::async, [&] { return s.store.undo("t"); });
    const auto started = std::chrono::steady_clock::now();
    while (undo.wait_for(10ms) != std::future_status::ready) {
        // A reader on the pipe: let it go only once the undo's bound is past.
        int fd = ::open((project + "/" + last).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Real time: the undo's bound is a deadline on the steady clock, which has no fake.
        std::this_thread::sleep_until(started + limits.undo + 200ms);
        ::close(fd);
    }
    auto undone = undo.get();
    std::vector<std::string> there;
    for (const auto& item : std::filesystem::directory_iterator(project))
        if (item.is_regular_file()) there.push_back(item.path().filename());
    ASSERT_TRUE(undone) << undone.status().message() << "; put back before it stopped: " << there.size();
    EXPECT_EQ(undone->front().paths.size(), 13u);
    EXPECT_EQ(there.size(), 13u);
    EXPECT_TRUE(std::filesystem::exists(project + "/" + last + ".velmor-restored-t"));

    // Past the bound before anything is written: nothing at all is.
    limits.undo = 0ms;
    Store late(FileSnapshotStore::kSizeLimit, limits);
    auto other = late.project("q");
    ASSERT_TRUE(late.store.captureRecord("u", other));
    std::filesystem::remove(other + "/a.txt");
    std::filesystem::remove(other + "/sub/b.txt");
    auto refused = late.store.undo("u");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.status().code(), Status::Code::TimedOut);
    EXPECT_FALSE(std::filesystem::exists(other + "/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(other + "/sub/b.txt"));
}

// The helper's store copies the chat's scratch folder, in the account's home, as plain folders,
// also when HOME names another folder.
TEST(FileSnapshotStore, TheHelpersStoreCopiesTheAccountsScratchAsFolders) {
    TempFolder dir;
    const std::string account = dir.folder("account");
    auto scratchRepo = dir.folder("account/Velmor Scratch/chat");
    dir.write("account/Velmor Scratch/chat/a.txt", "alpha");
    gitInit(scratchRepo);
    auto elsewhere = dir.folder("home/Velmor Scratch/chat");
    dir.write("home/Velmor Scratch/chat/a.txt", "alpha");
    gitInit(elsewhere);
    auto services = HelperService::Services::forFolder(dir.folder("helper"), account);
    ASSERT_TRUE(services.snapshots);
    auto scratch = services.snapshots->captureRecord("t1", scratchRepo);
    ASSERT_TRUE(scratch) << scratch.status().message();
    EXPECT_EQ(scratch->kind, "folder");
    auto other = services.snapshots->captureRecord("t2", elsewhere);
    ASSERT_TRUE(other) << other.status().message();
    EXPECT_EQ(other->kind, "git");
}

}  // namespace
}  // namespace velmor
