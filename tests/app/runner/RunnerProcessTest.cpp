// The launcher against a fake runner: every ending, the line rules and the output caps.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QTest>
#include <csignal>

#include "Velmor/runner/VelmorRunHandle.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using test::runFake;

// Launching only starts the run. Lines and ending are delivered later by the event loop, so
// callers can finish their own setup after the call without missing anything.
TEST(RunnerProcess, DeliversLinesThenOneEndingAfterLaunchReturns) {
    auto c = test::collector();
    RunnerProcess::launch(test::fakeRunner(), {test::fakeRunner(), "--backend", "x", "done"}, std::nullopt,
                          test::onLineOf(c), test::onDoneOf(c));
    EXPECT_EQ(c->lines.size(), 0u);
    EXPECT_EQ(c->endings, 0);
    ASSERT_TRUE(test::waitForEnd(c));
    // The empty line in the middle is kept, not skipped.
    EXPECT_EQ(c->lines, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(c->ending->status, 0);
    EXPECT_FALSE(c->ending->note());
    // Lets any late event through before counting, so a second ending would be caught.
    test::drainEvents();
    EXPECT_EQ(c->endings, 1);
}

// One verb of the fake runner with the exit status and the sentence it must lead to.
struct EndingCase {
    const char* verb;
    int status;
    const char* note;
};

TEST(RunnerProcess, EveryEndingGivesItsStatusAndSentence) {
    // A status above 128 is 128 plus a signal number, so 143 stands for SIGTERM, 15. The refusal's
    // first letter is raised for display: the runner writes "the folder", the sentence says "The
    // folder".
    const EndingCase cases[] = {
        {"refused", 3, "Refused: The folder is not there"},
        {"skipped", 5,
         "Not started: the AI budget is used up (day cap of $1.00 reached). You can raise it in "
         "Settings, Budget."},
        {"timelimit", 124, "Stopped: it ran past its time limit."},
        {"signal", 143, "Stopped."},
        {"notstarted", 127, "The helper could not be started."},
        {"result-error", 1, "It stopped after too many steps. Try again, or ask for something smaller."},
        {"noisy-error", 2, "It stopped before it finished: The real trouble here"},
        {"json-last", 2,
         "It stopped before it finished, and did not say why. Try again; if it happens again, "
         "open a terminal, run claude once and check that it works."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.verb);
        auto c = runFake(k.verb);
        ASSERT_TRUE(c->ending);
        EXPECT_EQ(c->ending->status, k.status);
        // A missing sentence becomes a visible placeholder, so the failure message shows what
        // happened and nothing empty is dereferenced.
        EXPECT_EQ(c->ending->note().value_or("<none>"), k.note);
    }
}

TEST(RunnerProcess, TheRunHoldsOnlyItsThreeStandardDescriptors) {
    // A descriptor the app holds without close-on-exec (a library's, say) must not leak in.
    int stray[2];
    // Plain pipe sets no close-on-exec flag, so these two descriptors would pass to the child
    // unless the launcher closes them.
    ASSERT_EQ(::pipe(stray), 0);
    auto c = runFake("fds");
    ::close(stray[0]);
    ::close(stray[1]);
    ASSERT_TRUE(c->ending);
    // listdir's own descriptor is the one more the runner sees.
    ASSERT_EQ(c->lines.size(), 4u) << ::testing::PrintToString(c->lines);
    EXPECT_EQ(std::vector<std::string>(c->lines.begin(), c->lines.begin() + 3),
              (std::vector<std::string>{"0", "1", "2"}));
    // The numbers are still good for comparing after the close. They rule out that the fourth
    // descriptor is one of the two strays.
    EXPECT_NE(c->lines[3], std::to_string(stray[0]));
    EXPECT_NE(c->lines[3], std::to_string(stray[1]));
}

TEST(RunnerProcess, RefusalLineReachesCallerAndEnding) {
    auto c = runFake("refused");
    EXPECT_EQ(c->lines, (std::vector<std::string>{"velmor-runner: REFUSED the folder is not there"}));
    // The same line goes two ways: to the caller as output, and into the ending, where the
    // sentence is made from it.
    EXPECT_EQ(c->ending->runnerLines, c->lines);
}

// Text that looks like a refusal but comes on standard output is passed on as ordinary output. It
// does not enter the ending, and the status stays 0.
TEST(RunnerProcess, StatusLineOnStdoutDoesNotCount) {
    auto c = runFake("stdout-status");
    EXPECT_EQ(c->lines, (std::vector<std::string>{"velmor-runner: REFUSED not on stderr"}));
    EXPECT_TRUE(c->ending->runnerLines.empty());
    EXPECT_EQ(c->ending->status, 0);
}

TEST(RunnerProcess, KeepsTheLast200StatusLines) {
    auto c = runFake("many-status");
    ASSERT_EQ(c->ending->runnerLines.size(), 200u);
    EXPECT_EQ(c->ending->runnerLines.front(), "velmor-runner: TAIL 1");
    EXPECT_EQ(c->ending->runnerLines.back(), "velmor-runner: TAIL 200");
    // The caller gets all 201 lines, while the ending keeps 200 beginning with TAIL 1, so the
    // oldest one was dropped.
    EXPECT_EQ(c->lines.size(), 201u);
}

// Both pipes have to be drained together: if one were left until the other ended, it would fill up
// and the runner would block. All output lines are delivered, but the error text is cut to about
// 600 bytes from its end, as the last line must be in it.
TEST(RunnerProcess, HugeOutputOnBothPipesArrivesWhole) {
    auto c = runFake("huge");
    ASSERT_TRUE(c->ending);
    EXPECT_EQ(c->lines.size(), 200000u);
    EXPECT_EQ(c->ending->status, 0);
    EXPECT_LE(c->ending->errorText.size(), 600u);
    EXPECT_GE(c->ending->errorText.size(), 590u);
    EXPECT_NE(c->ending->errorText.find("last error line"), std::string::npos);
}

TEST(RunnerProcess, LineOverTheCapIsHandedOverInOnePiece) {
    auto c = runFake("longline");
    ASSERT_TRUE(c->ending);
    ASSERT_GE(c->lines.size(), 2u);
    // The first piece is larger than the cap, so the buffer hands over what it holds once the cap
    // is passed and does not cut it to size.
    EXPECT_GT(c->lines[0].size(), LineBuffer::kMaxPendingBytes);
    EXPECT_EQ(c->lines.back(), "tail");
    std::size_t total = 0;
    for (const auto& l : c->lines) {
        if (l != "tail") total += l.size();
    }
    // However the long line was split, its pieces must add up to 8388618 bytes, so nothing is lost
    // at the joints.
    EXPECT_EQ(total, 8u * 1024 * 1024 + 10);
}

TEST(RunnerProcess, InputReachesStandardInputAndEnds) {
    // The second word would be run as a command if a shell saw it. It must arrive unchanged, as
    // must the one with spaces.
    auto c = runFake("args", std::string("line one\nline two\n"), {"word with space", "$(no)"});
    ASSERT_TRUE(c->ending);
    EXPECT_NE(std::find(c->lines.begin(), c->lines.end(), "arg:word with space"), c->lines.end());
    EXPECT_NE(std::find(c->lines.begin(), c->lines.end(), "arg:$(no)"), c->lines.end());
    // The fake shows each line break of its input as a bar, so the final one proves that the last
    // line came complete.
    EXPECT_EQ(c->lines.back(), "stdin:line one|line two|");
}

TEST(RunnerProcess, ARunsOwnVariablesReplaceTheApplicationsForThatRunOnly) {
    ::setenv("VELMOR_RUN_TEST_SHARED", "app", 1);
    auto c = test::collector();
    // The last argument holds variables for this run alone: one replaces a variable the
    // application has, the other is new and has an equals sign in its value, so only the first
    // sign may split name from value.
    RunnerProcess::launch("/bin/sh",
                          {"/bin/sh", "-c", "echo \"$VELMOR_RUN_TEST_SHARED|$VELMOR_RUN_TEST_OWN|$PATH\""},
                          std::nullopt, test::onLineOf(c), test::onDoneOf(c), {},
                          {"VELMOR_RUN_TEST_SHARED=run", "VELMOR_RUN_TEST_OWN=x=y"});
    ASSERT_TRUE(test::waitForEnd(c));
    ASSERT_EQ(c->lines.size(), 1u);
    // PATH was not in the list and still arrives, so the given variables are laid over the
    // inherited ones.
    EXPECT_EQ(c->lines[0], std::string("run|x=y|") + ::getenv("PATH"));
    EXPECT_STREQ(::getenv("VELMOR_RUN_TEST_SHARED"), "app");
    EXPECT_EQ(::getenv("VELMOR_RUN_TEST_OWN"), nullptr);
    ::unsetenv("VELMOR_RUN_TEST_SHARED");
}

// The fake reaches its last line only after its input ends, so a run without input must not wait
// for any.
TEST(RunnerProcess, WithoutInputStandardInputIsEmpty) {
    auto c = runFake("args");
    EXPECT_EQ(c->lines.back(), "stdin:");
}

TEST(RunnerProcess, InputTheRunnerNeverReadsIsDropped) {
    // Four megabytes are far more than a pipe holds, so writing is still unfinished when the
    // runner exits. The broken pipe must not harm the application or change the status.
    auto c = runFake("done", std::string(4 * 1024 * 1024, 'i'));
    ASSERT_TRUE(c->ending);
    EXPECT_EQ(c->ending->status, 0);
}

// Counts the entries of this process's descriptor folder. The two dot entries and the descriptor
// opened for reading are counted too, but they are the same each time and cancel out in a
// comparison.
int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

TEST(RunnerProcess, RunsLeaveNoDescriptorsOpen) {
    runFake("done");  // first-use allocations of the event loop happen here
    const int before = openDescriptors();
    for (const char* verb : {"done", "refused", "signal", "notstarted", "orphan-pipes"})
        runFake(verb, std::string("x\n"));
    // Waits instead of comparing once, since some descriptors may be closed only after the ending
    // was delivered.
    VELMOR_WAIT_EQ(openDescriptors(), before, 30000);
}

// A program that does not exist still gives a normal ending, with 127 as a shell would report it,
// so callers need no separate path for a failed start.
TEST(RunnerProcess, MissingProgramEndsAs127) {
    auto c = test::collector();
    RunnerProcess::launch("/nonexistent/velmor-runner", {"/nonexistent/velmor-runner"}, std::nullopt,
                          test::onLineOf(c), test::onDoneOf(c));
    ASSERT_TRUE(test::waitForEnd(c));
    EXPECT_EQ(c->ending->status, 127);
    EXPECT_TRUE(c->lines.empty());
    EXPECT_EQ(c->ending->errorText, "");
}

TEST(RunnerProcess, StopEndsTheWholeProcessGroup) {
    auto c = test::collector();
    auto handle = std::make_shared<VelmorRunHandle>();
    RunnerProcess::launch(test::fakeRunner(), {test::fakeRunner(), "--backend", "x", "sleep"}, std::nullopt,
                          test::onLineOf(c), test::onDoneOf(c), handle);
    // The fake announces its own child's process number. Waiting for that line makes sure both
    // processes exist before the stop.
    auto childLine = [&] {
        for (const auto& l : c->lines) {
            if (l.rfind("child:", 0) == 0) return l;
        }
        return std::string();
    };
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !childLine().empty(); }, 10000));
    // Skips the six characters of "child:" to get at the number.
    pid_t child = std::stoi(childLine().substr(6));
    EXPECT_GT(handle->processGroup(), 0);
    handle->stop();
    ASSERT_TRUE(test::waitForEnd(c, 5000));
    EXPECT_EQ(c->ending->status, 143);
    EXPECT_EQ(c->ending->note(), "Stopped.");
    // Signal 0 sends nothing and only asks whether the process exists. The child may take a moment
    // to vanish after the runner's ending, hence the wait.
    EXPECT_TRUE(::velmor::test::waitFor([&] { return ::kill(child, 0) != 0; }, 3000));
}

TEST(RunnerProcess, StopAskedBeforeSpawnStillStops) {
    auto c = test::collector();
    auto handle = std::make_shared<VelmorRunHandle>();
    // The handle has no process yet, so it must remember the request and apply it once the run is
    // started.
    handle->stop();
    RunnerProcess::launch(test::fakeRunner(), {test::fakeRunner(), "--backend", "x", "sleep"}, std::nullopt,
                          test::onLineOf(c), test::onDoneOf(c), handle);
    ASSERT_TRUE(test::waitForEnd(c, 5000));
    EXPECT_EQ(c->ending->status, 143);
}

TEST(RunnerProcess, RunnerThatIgnoresTermIsKilled) {
    auto c = test::collector();
    auto handle = std::make_shared<VelmorRunHandle>();
    RunnerProcess::launch(test::fakeRunner(), {test::fakeRunner(), "--backend", "x", "stubborn"},
                          std::nullopt, test::onLineOf(c), test::onDoneOf(c), handle);
    // The first line shows that the script is running; a stop sent sooner could end it before it
    // had begun to ignore the signal.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !c->lines.empty(); }, 10000));
    handle->stop();
    ASSERT_TRUE(test::waitForEnd(c, 8000));
    // 137 is 128 plus 9: the polite signal had no effect and SIGKILL followed. The limit above is
    // longer than in the other stop tests to leave room for that second step.
    EXPECT_EQ(c->ending->status, 137);
}

// The orphan keeps the pipes open, so waiting for end of output would take as long as the orphan
// lives. The ending must follow the runner's own exit, with the line it printed still delivered.
TEST(RunnerProcess, ChildHoldingThePipesDoesNotHoldTheEnding) {
    QElapsedTimer timer;
    timer.start();
    auto c = runFake("orphan-pipes");
    ASSERT_TRUE(c->ending);
    EXPECT_EQ(c->ending->status, 0);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(c->lines, (std::vector<std::string>{"parent done"}));
}

}  // namespace
}  // namespace velmor
