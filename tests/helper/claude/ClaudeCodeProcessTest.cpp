/*
 * Runs real children, mostly short shell scripts, through ClaudeCodeProcess and follows them from
 * start to published exit. start gives a process or an error status; output arrives as lines in a
 * queue, and write and closeInput drive the child's input. After the leader is reaped, leftover
 * descendants are killed, and about two seconds later the exit status is published. ProcessTree
 * finds such processes by their tag or through a sweep program and is also tested alone. The
 * helpers read /proc, so the tests need Linux, and several of them depend on real time.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "shared/files/WriteAll.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/claude/ClaudeCodeProcess.h"

using namespace velmor;
using namespace std::chrono_literals;

namespace {

// Makes a launch that runs the script under /bin/sh. The base environment carries VELMOR_SECRET so
// that a test can see it is gone in the child.
ClaudeCodeLaunch shell(const std::string& script, const std::string& persona = "") {
    ClaudeCodeLaunch launch;
    launch.argv = {"/bin/sh", "-c", script};
    launch.folder = "/tmp";
    launch.environment =
        ClaudeCodeLaunch::buildEnvironment({{"PATH", "/usr/bin:/bin"}, {"VELMOR_SECRET", "x"}}, {});
    launch.persona = persona;
    // The process id and a random number tell this launch's tag from those of other launches and
    // of other test runs.
    launch.tag = "TEST-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    return launch;
}

// Returns null after recording the failure, so callers assert on the pointer before they use it.
std::shared_ptr<ClaudeCodeProcess> started(const ClaudeCodeLaunch& launch) {
    auto result = ClaudeCodeProcess::start(launch);
    if (!result) {
        ADD_FAILURE() << result.status().message();
        return nullptr;
    }
    return std::move(result).value();
}

// nextFor returns nothing both at the end of the output and after 20 seconds without a line. The
// check of finished tells the two apart.
std::vector<std::string> allLines(ClaudeCodeProcess& process) {
    std::vector<std::string> out;
    while (auto line = process.lines()->nextFor(20s)) out.push_back(*line);
    EXPECT_TRUE(process.lines()->finished());
    return out;
}

// The count includes the descriptor that opendir itself holds. It is there in every call, so two
// counts can be compared directly.
int openDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

// Running, not merely a zombie that a non-reaping init keeps (as in some containers).
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a closing one, so the
    // last ')' is the reliable mark. The state letter is two characters after it. For a process
    // that is gone the text is empty and the result is false.
    auto end = all.rfind(')');
    return end != std::string::npos && end + 2 < all.size() && all[end + 2] != 'Z';
}

// The process's start time in clock ticks since boot (field 22 of its stat), or 0 when it is gone.
// With the pid it names one process: a pid freed by a reap may soon belong to another.
unsigned long long startTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto end = all.rfind(')');
    if (end == std::string::npos) return 0;
    // The rest of the text starts at field 3.
    std::istringstream rest(all.substr(end + 2));
    std::string field;
    // Reads and discards fields 3 to 21, nineteen in all, so that the next one read is field 22.
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long ticks = 0;
    rest >> ticks;
    return ticks;
}

bool stillAlive(pid_t pid, unsigned long long started) {
    return alive(pid) && startTime(pid) == started;
}

// Runs one coroutine to its end on this thread and returns its result; an exception in it comes
// out of future.get().
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
    auto future = asio::co_spawn(io, std::move(work), asio::use_future);
    // An io_context stays stopped once it has run out of work. Without the restart a second call
    // would return from run at once and then wait forever on the future.
    io.restart();
    io.run();
    return future.get();
}

}  // namespace

TEST(ClaudeCodeProcess, ChildGetsPersonaOnFd3SortedEnvironmentAndOnlyFourDescriptors) {
    // The echo after cat ends the persona's line, since the persona has no line feed of its own.
    // The printf at the end leaves the last line without one.
    auto process = started(
        shell("cat /dev/fd/3; echo; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; env; printf last",
              "Be brief."));
    ASSERT_TRUE(process);
    auto lines = allLines(*process);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Be brief.");
    EXPECT_EQ(lines[1], "0 1 2 3 4 ");  // 4 is ls's own directory handle
    EXPECT_EQ(lines.back(), "last");    // no final line feed, still delivered
    // Drops the two lines before the output of env and the final "last", leaving the variables.
    std::vector<std::string> env(lines.begin() + 2, lines.end() - 1);
    std::vector<std::string> names;
    for (const auto& e : env) names.push_back(e.substr(0, e.find('=')));
    EXPECT_NE(std::find(names.begin(), names.end(), "VELMOR_RUN_TAG"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "VELMOR_SECRET"), names.end());
    auto status = process->waitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

TEST(ClaudeCodeProcess, ExitIsPublishedAfterTheSweepStepWithTheStderrTail) {
    // Writes 10000 letters and "END" to stderr, far more than the tail keeps, and three lines to
    // stdout of which the middle one is empty.
    auto process = started(
        shell("printf 'a\\n\\nb\\n'; head -c 10000 /dev/zero | tr '\\0' e >&2; echo END >&2; exit 1"));
    ASSERT_TRUE(process);
    asio::io_context io;
    auto before = std::chrono::steady_clock::now();
    int status = run(io, process->exitStatus());
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 1900ms);  // 2 s after the reap, never earlier
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The status can be awaited more than once and stays the same after it is published.
    EXPECT_EQ(run(io, process->exitStatus()), status);
    // Lines not yet read are still in the queue after the exit, and the empty line is delivered as
    // an empty string.
    EXPECT_EQ(allLines(*process), (std::vector<std::string>{"a", "", "b"}));
    std::string tail = process->errorTail();
    // Only the last 4096 bytes are kept: 4092 letters and the four bytes of "END" with its line
    // feed.
    EXPECT_EQ(tail.size(), 4096u);
    EXPECT_TRUE(tail.ends_with("eeeeEND\n"));
    EXPECT_FALSE(run(io, process->write("late")));  // stdin closed at the leader's exit
}

// Output held open by a writer outside the run (here the test, through /proc): the reader takes
// what comes after the reap, then ends its lines though the writer still holds the pipe.
TEST(ClaudeCodeProcess, OutputHeldOpenAfterTheReapEndsAfterTheQuietRule) {
    auto process = started(shell("echo up; read line"));
    ASSERT_TRUE(process);
    // Waiting for this line makes sure the shell is running with its output in place before its
    // descriptor is opened through /proc.
    EXPECT_EQ(process->lines()->nextFor(20s), std::optional<std::string>("up"));
    // Opens the write end of the child's output pipe a second time, so the pipe has a writer after
    // the child is gone. Close-on-exec keeps other children from inheriting it.
    const int held =
        ::open(("/proc/" + std::to_string(process->pid()) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    process->closeInput();  // the child's read ends, and so does the child
    // The write must come after the reap, or the test would only show ordinary output of a running
    // child.
    ASSERT_TRUE(test::eventually([&] { return process->reaped().has_value(); }));
    ASSERT_TRUE(writeAll(held, "late\n").isOk());
    EXPECT_EQ(process->lines()->nextFor(20s), std::optional<std::string>("late"));
    // An empty result alone could be a timeout; finished in the next check shows that the lines
    // really ended.
    EXPECT_EQ(process->lines()->nextFor(20s), std::nullopt);
    EXPECT_TRUE(process->lines()->finished());
    ::close(held);
}

TEST(ClaudeCodeProcess, WritesReachTheChildInOrder) {
    auto process = started(shell("while read line; do echo \"got $line\"; done"));
    ASSERT_TRUE(process);
    asio::io_context io;
    EXPECT_TRUE(run(io, process->write("one")));
    EXPECT_TRUE(run(io, process->write("two")));
    EXPECT_EQ(process->lines()->nextFor(5s), "got one");
    EXPECT_EQ(process->lines()->nextFor(5s), "got two");
    process->closeInput();
    // A write after closeInput reports false. The child's loop ends at the end of its input, which
    // is why the exit follows without a signal.
    EXPECT_FALSE(run(io, process->write("three")));
    EXPECT_TRUE(process->waitExit(10s));
}

TEST(ClaudeCodeProcess, MissingProgramFailsToSpawnAndLeaksNoDescriptor) {
    // Counted before the start, so that descriptors opened for the child and left behind by the
    // failed start would show in the last check.
    int before = openDescriptors();
    auto launch = shell("");
    launch.argv = {"/nonexistent/claude"};
    auto result = ClaudeCodeProcess::start(launch);
    ASSERT_FALSE(result);
    // A program that cannot be executed is reported by start itself, with the errno and the step
    // that failed, not later as the exit status of a child.
    EXPECT_EQ(result.status(), Status::fromErrno(ENOENT, "spawn"));
    EXPECT_EQ(result.status().message(), "spawn: No such file or directory");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ClaudeCodeProcess, OverlongLineIsReplacedByTheNoticeAndTheNextLineArrives) {
    // 16 MiB exactly passes whole; 17 MiB, written in 512 KiB pieces, gives the notice.
    std::string script =
        "python3 -c \"import sys,time\n"
        "w=sys.stdout.buffer\n"
        "w.write(b'x'*16777216+b'\\n'); w.flush()\n"
        "for i in range(34): w.write(b'y'*524288); w.flush(); time.sleep(0.005)\n"
        "w.write(b'\\nnext\\n'); w.flush()\"";
    auto process = started(shell(script));
    ASSERT_TRUE(process);
    auto first = process->lines()->nextFor(20s);
    ASSERT_TRUE(first);
    // 16777216 is exactly 16 MiB, so the limit itself still passes. The next line is 34 pieces of
    // 524288 bytes, which makes 17 MiB.
    EXPECT_EQ(first->size(), 16777216u);
    EXPECT_EQ(process->lines()->nextFor(20s), ClaudeCodeProcess::kDroppedNotice);
    EXPECT_EQ(process->lines()->nextFor(20s), "next");
    // Nothing follows "next": the overlong line leaves one notice and no remainder.
    EXPECT_FALSE(process->lines()->nextFor(20s));
}

TEST(ClaudeCodeProcess, StalledReaderHoldsTheChildBackAndLosesNothing) {
    // 60 MiB of numbered lines; nothing is read for a while.
    auto process =
        started(shell("seq 1 6000000 | sed 's/$/ ................................................/'"));
    ASSERT_TRUE(process);
    // The reader stops once the room is full; it must not take more than one read past it.
    ASSERT_TRUE(
        test::eventually([&] { return process->lines()->waitingWeight() >= ClaudeCodeProcess::kLinesRoom; }));
    // The upper bound shows that the reader really stops, since the rest of the 60 MiB has to wait
    // in the pipe and in the child.
    EXPECT_LE(process->lines()->waitingWeight(), ClaudeCodeProcess::kLinesRoom + 65536 + 100);
    long expected = 1;
    while (auto line = process->lines()->nextFor(20s)) {
        // stol reads the leading number and stops at the space before the dots. Comparing it with
        // a running count catches a line that is lost, doubled or out of order.
        ASSERT_EQ(std::stol(*line), expected);
        ++expected;
    }
    // The count has moved one past the last line, 6000000.
    EXPECT_EQ(expected, 6000001);
}

TEST(ClaudeCodeProcess, SignalReachesDescendantsThatLeftTheGroupAndIgnoreTerm) {
    std::string pidFile = "/tmp/velmor-process-test-" + std::to_string(::getpid());
    ::unlink(pidFile.c_str());
    // setsid puts the inner shell into its own session and group, so a signal to the leader's
    // group does not reach it. An ignored SIGTERM stays ignored across exec, and exec keeps the
    // process id, so the number in the file is that of the sleep. Its output goes to /dev/null so
    // that it does not hold the run's pipes open.
    auto process = started(shell("setsid sh -c 'trap \"\" TERM; echo $$ > " + pidFile +
                                 "; exec sleep 600' </dev/null >/dev/null 2>&1 & sleep 600"));
    ASSERT_TRUE(process);
    pid_t escaped = 0;
    // The file exists for a moment before the number is in it, so the read is repeated until a
    // positive number comes out.
    ASSERT_TRUE(test::eventually([&] { return bool(std::ifstream(pidFile) >> escaped) && escaped > 0; }));
    // Real time: the tree watcher looks every 500 ms and shows no state a test could wait on.
    std::this_thread::sleep_for(600ms);
    process->signal(SIGTERM);
    auto status = process->waitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    // The kill was sent before the exit was published; the kernel carries it out soon after.
    EXPECT_TRUE(test::eventually([&] { return !alive(escaped); }))
        << "SIGKILL after the reap should have ended it";
    ::unlink(pidFile.c_str());
}

TEST(ProcessTree, TaggedProcessesAreFoundByTheirExactEntryAndStartTime) {
    std::string tag = "VELMOR_RUN_TAG=T-" + std::to_string(::getpid());
    // Taken before the fork, because tagged leaves out processes that started before the time it
    // is given.
    const auto now = std::time(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
        // The tag is the child's whole environment, so nothing else in it can match.
        char* envp[] = {tag.data(), nullptr};
        ::execve("/bin/sleep", argv, envp);
        // Reached only if execve fails. _exit leaves at once, so the copy of the test program does
        // not run exit handlers or go on with the tests.
        _exit(127);
    }
    // Found once the child has run execve with the tag in its environment.
    ASSERT_TRUE(test::eventually([&] { return !ProcessTree::tagged(tag, now).empty(); }));
    auto found = ProcessTree::tagged(tag, now);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, child);
    // The entry must match in full: a longer tag does not find the child although it starts with
    // the same text.
    EXPECT_TRUE(ProcessTree::tagged(tag + "X", now).empty());
    EXPECT_TRUE(ProcessTree::tagged(tag, now + 5).empty());  // started before the run
    // The start time is off by one tick, so the process counts as another one with the same pid.
    // No signal is sent, and the next check shows the child still running.
    EXPECT_FALSE(ProcessTree::signalIfSame(child, found[0].startTicks + 1, SIGKILL));
    EXPECT_TRUE(alive(child));
    EXPECT_TRUE(ProcessTree::signalIfSame(child, found[0].startTicks, SIGKILL));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ProcessTree, SweepOutputCountsOnlyFromAnIntactPairAndAWellEndedProgram) {
    char dir[] = "/tmp/velmor-sweep-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string base = dir;
    // Writes a file in the temporary folder and returns its path; exec makes it a program that
    // only the owner can run.
    auto file = [&](const std::string& name, const std::string& body, bool exec) {
        std::ofstream(base + "/" + name) << body;
        if (exec) ::chmod((base + "/" + name).c_str(), 0700);
        return base + "/" + name;
    };
    ClaudeCodeLaunch::Sweep sweep{"", file("r.open", "", false), file("r.deny", "", false), {}};
    // Recorded once here and left unchanged to the end, so that the replaced canary below no
    // longer matches.
    sweep.inodes = {ClaudeCodeLaunch::Sweep::inode(sweep.allowed),
                    ClaudeCodeLaunch::Sweep::inode(sweep.canary)};
    // The script ends with an error unless its third argument is "read". Of its five lines only
    // "12" and "14" are digits from start to end; "13 " with its space, "abc" and the empty line
    // are skipped.
    sweep.program =
        file("ok", "#!/bin/sh\n[ \"$3\" = read ] || exit 2\nprintf '12\\n13 \\nabc\\n\\n14\\n'\n", true);
    EXPECT_EQ(ProcessTree::swept(sweep), (std::vector<pid_t>{12, 14}));
    // It prints a number but ends with status 4, so its output counts for nothing.
    sweep.program = file("fails", "#!/bin/sh\necho 12\nexit 4\n", true);
    EXPECT_TRUE(ProcessTree::swept(sweep).empty());
    // The same holds for a program that prints and then does not end within the 300 ms it is
    // given.
    sweep.program = file("hangs", "#!/bin/sh\necho 12\nexec sleep 30\n", true);
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(ProcessTree::swept(sweep, 300ms).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    sweep.program = base + "/ok";
    // Replaced under the same name; the old file is kept so that its inode number is not reused.
    ::rename(sweep.canary.c_str(), (base + "/old.deny").c_str());
    file("r.deny", "", false);
    // The script leaves the file "ran" behind when it starts, which tells a program that was not
    // started from one whose output was thrown away.
    sweep.program = file("marker", "#!/bin/sh\ntouch " + base + "/ran\necho 12\n", true);
    EXPECT_TRUE(ProcessTree::swept(sweep).empty());
    EXPECT_FALSE(std::ifstream(base + "/ran").good()) << "a replaced canary must not start the program";
    EXPECT_EQ(std::system(("rm -rf " + base).c_str()), 0);
}

namespace {

// Each entry under /proc/self/task is one thread of this process.
int threadCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

}  // namespace

TEST(ClaudeCodeProcess, ThousandStartsAndStopsLeaveNoDescriptorThreadOrProcess) {
    int descriptors = openDescriptors();
    int threads = threadCount();
    std::vector<std::pair<pid_t, unsigned long long>> leaders;
    // A hundred at a time: each exit is published two seconds after its reap.
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<std::shared_ptr<ClaudeCodeProcess>> running;
        for (int i = 0; i < 100; ++i) {
            auto process = started(shell("exec sleep 30", "p"));
            ASSERT_TRUE(process);
            // The start time is read while the child still runs; after the reap it would read as 0
            // and the pair would no longer name the process.
            leaders.emplace_back(process->pid(), startTime(process->pid()));
            running.push_back(process);
        }
        // The whole batch is signalled before the first wait, so the two-second delays overlap.
        // One by one, a hundred stops would take over three minutes.
        for (auto& process : running) process->signal(SIGTERM);
        for (auto& process : running) ASSERT_TRUE(process->waitExit(20s));
        // Reads each queue to its end and throws the lines away.
        for (auto& process : running)
            while (process->lines()->nextFor(5s)) {
            }
    }
    // The last threads leave just after publishing.
    EXPECT_TRUE(
        test::eventually([&] { return threadCount() <= threads && openDescriptors() <= descriptors; }));
    // The wait above accepts smaller counts too; these two checks then require the exact numbers
    // from before the first start.
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(threadCount(), threads);
    for (auto [pid, started] : leaders) EXPECT_FALSE(stillAlive(pid, started)) << pid;
}
