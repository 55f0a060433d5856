/*
 * Checks what is derived from a session's raw state: the lines of an edit, the tail of a command's
 * output, the names and result line of a session, and the marks of its four phases. The tests
 * build the tool input, the session or the steps by hand, so no board or timer is involved. The
 * display and phase tests change the same objects as they go, so each expectation rests on the
 * fields set before it and the order of lines matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velmor/board/BoardSession.h"
#include "Velmor/board/VelmorSessionChange.h"
#include "Velmor/board/VelmorSessionPhase.h"
#include "Velmor/board/VelmorSessionRun.h"

using namespace velmor;
using Json = nlohmann::json;
using Kind = VelmorSessionChange::Kind;

TEST(SessionChangeTest, EditWriteAndMultiEdit) {
    auto c = VelmorSessionChange::of("Edit",
                                     {{"file_path", "/p/a.txt"}, {"old_string", "a"}, {"new_string", "b"}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->file, "a.txt");
    ASSERT_EQ(c->lines.size(), 2u);
    EXPECT_EQ(c->lines[0], (VelmorSessionChange::Line{Kind::Removed, "a"}));
    EXPECT_EQ(c->lines[1], (VelmorSessionChange::Line{Kind::Added, "b"}));

    c = VelmorSessionChange::of("Write", {{"file_path", "/p/w"}, {"content", "x\ny\n"}});
    ASSERT_TRUE(c);
    // The last line feed ends the second line and does not start a third, so "x\ny\n" counts as
    // two.
    EXPECT_EQ(c->added, 2);
    EXPECT_EQ(c->removed, 0);
    // Missing content is read as empty text: there is still a change, with one empty added line.
    c = VelmorSessionChange::of("Write", {{"file_path", "/p/w"}});
    ASSERT_TRUE(c);
    ASSERT_EQ(c->lines.size(), 1u);
    EXPECT_EQ(c->lines[0], (VelmorSessionChange::Line{Kind::Added, ""}));

    c = VelmorSessionChange::of("MultiEdit",
                                {{"file_path", "/p/m"},
                                 {"edits", Json::array({{{"old_string", "1"}, {"new_string", "2"}},
                                                        {{"old_string", "3"}, {"new_string", "4\n5"}}})}});
    ASSERT_TRUE(c);
    // The counts come from the first edit alone, 1 to 2; both edits together would give three
    // added and two removed.
    EXPECT_EQ(c->added, 1);
    EXPECT_EQ(c->removed, 1);

    EXPECT_FALSE(VelmorSessionChange::of("Read", {{"file_path", "/p/a"}}));
    // Without a file_path there is no change to show, even for a tool that edits.
    EXPECT_FALSE(VelmorSessionChange::of("Edit", {{"old_string", "a"}}));
}

TEST(SessionChangeTest, WindowStartsOneLineBeforeTheChange) {
    std::string oldText, newText;
    // Both texts share these 30 lines and differ only in the two lines that follow.
    for (int i = 0; i < 30; ++i) oldText += "k" + std::to_string(i) + "\n";
    newText = oldText + "n1\nn2";
    oldText += "o1\no2";
    auto c = VelmorSessionChange::of("Edit",
                                     {{"file_path", "/f"}, {"old_string", oldText}, {"new_string", newText}});
    ASSERT_TRUE(c);
    // Only k29 is kept of the shared lines; o1, o2, n1 and n2 make up the five, removed before
    // added.
    ASSERT_EQ(c->lines.size(), 5u);
    EXPECT_EQ(c->lines[0], (VelmorSessionChange::Line{Kind::Kept, "k29"}));
    EXPECT_EQ(c->lines[1].kind, Kind::Removed);
    EXPECT_EQ(c->lines[4].kind, Kind::Added);

    auto longLine =
        VelmorSessionChange::of("Write", {{"file_path", "/f"}, {"content", std::string(200, 'z') + "\n\tx"}});
    EXPECT_EQ(longLine->lines[0].text, std::string(140, 'z') + "\u2026");
    // A tab becomes four spaces in a change, but two in the output tail tested below.
    EXPECT_EQ(longLine->lines[1].text, "    x");
}

TEST(SessionRunTest, OutputTail) {
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "line " + std::to_string(i) + "\n   \n";
    auto tail = VelmorSessionRun::tail(ten + "\ta\tb");
    ASSERT_EQ(tail.size(), 6u);
    EXPECT_EQ(tail.front(), "line 5");
    EXPECT_EQ(tail.back(), "  a  b");
}

TEST(SessionDisplayTest, NamesResultLinesAndDoing) {
    BoardSession s = BoardSession::make("id", "/Users/x/proj", BoardTime{});
    EXPECT_EQ(s.name(), "proj");
    EXPECT_EQ(s.displayName(), "proj");
    s.activity.prompt = std::string(80, 'p');
    EXPECT_EQ(s.displayName(), std::string(70, 'p') + "\u2026");
    // An empty title still counts as set for name, while displayName passes over it and falls back
    // to the prompt cut to 70 characters.
    s.title = "";
    EXPECT_EQ(s.name(), "");
    EXPECT_EQ(s.displayName(), std::string(70, 'p') + "\u2026");

    s.status = SessionStatus::Working;
    s.activity.steps.push_back(
        {0, "Read", StepKind::Read, "Reads \u00b7 package.json", 0, 0, true, false, {}});
    // The last step is done and nothing else is open, so there is no step to name.
    EXPECT_EQ(s.resultLine(), "Thinking");
    s.activity.steps.push_back({1, "Bash", StepKind::Run, "Runs \u00b7 npm test", 0, 0, false, false, {}});
    EXPECT_EQ(s.resultLine(), "npm test");
    EXPECT_EQ(BoardSession::doing(s.activity.steps[0]), "Reading package.json");
    // A label whose first word has no "-ing" form on hand comes back unchanged.
    EXPECT_EQ(BoardSession::doing({0, "X", StepKind::Other, "Tasks \u00b7 x", 0, 0, false, false, {}}),
              "Tasks \u00b7 x");

    s.status = SessionStatus::Finished;
    // From here each change adds a stronger source for the finished line: "Replied." is the
    // fallback, then changed files, then a run whose ok is true, then finalLine. Until ok is true
    // the run is passed over.
    s.lastRun = VelmorSessionRun{"make", {}, false, {}, {}};
    EXPECT_EQ(s.resultLine(), "Replied.");
    s.changedFiles = {"/a"};
    EXPECT_EQ(s.resultLine(), "1 file changed");
    s.lastRun->ok = true;
    EXPECT_EQ(s.resultLine(), "Ran make");
    s.finalLine = "All done.";
    EXPECT_EQ(s.resultLine(), "All done.");

    s.status = SessionStatus::Failed;
    s.activity.steps[1].failed = true;
    // The failed step wins over finalLine, which is still set.
    EXPECT_EQ(s.resultLine(), "Failed at: Runs \u00b7 npm test");
    s.status = SessionStatus::Ended;
    // An ended session shows its prompt, here in full and not cut to 70 as in displayName.
    EXPECT_EQ(s.resultLine(), std::string(80, 'p'));
    EXPECT_EQ(s.stateWord(), "Ended");
    s.status = SessionStatus::Finished;
    // The ended flag stands beside the status, so a session can be both and the state word names
    // both.
    s.ended = true;
    EXPECT_EQ(s.stateWord(), "Finished, ended");
}

TEST(SessionPhaseTest, MarksFromStepsSeenKindsAndStatus) {
    using Mark = VelmorSessionPhase::Mark;
    std::vector<ThreadStep> steps = {{0, "Read", StepKind::Read, "r", 0, 0, true, false, {}},
                                     {1, "Bash", StepKind::Run, "b", 0, 0, false, false, {}}};
    // The third argument holds kinds seen earlier, so a phase can be done without a step for it in
    // the list.
    auto p = VelmorSessionPhase::phases(steps, SessionStatus::Finished, {StepKind::Edit});
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].mark, Mark::Done);
    EXPECT_EQ(p[1].mark, Mark::Done);  // seen, dropped from the kept steps
    // The run step is still open, so its phase stays underway although the session is Finished;
    // the status settles the last phase instead.
    EXPECT_EQ(p[2].mark, Mark::Underway);
    EXPECT_EQ(p[3].mark, Mark::Done);
    p = VelmorSessionPhase::phases({}, SessionStatus::Working, {});
    for (const auto& ph : p) EXPECT_EQ(ph.mark, Mark::Waiting) << ph.name;
    EXPECT_EQ(VelmorSessionPhase::phases({}, SessionStatus::Waiting, {})[3].mark, Mark::Needs);
    // A failed step is marked done as well, and failed must win.
    steps[1].done = steps[1].failed = true;
    EXPECT_EQ(VelmorSessionPhase::phases(steps, SessionStatus::Failed, {})[2].mark, Mark::Failed);
}
