/*
 * Drives VelmorWork through its start card, its list of rows and its terminal presses, with a fake
 * helper answering. Each of those tests passes FakeHelper::neighbours() and a draft to a
 * VelmorWork, triggers an action, takes the waiting request by its verb and answers it by hand.
 * Since the test picks the moment of the answer, it can answer late, out of order or with a
 * refusal and check what state survives. The last test calls the static wording functions
 * directly.
 */
#include "Velmor/schedule/VelmorWork.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "tests/app/schedule/FakeWorkHelper.h"

#include "shared/agent/TerminalCommand.h"
#include "shared/work/WorkCheckWire.h"
#include "shared/work/WorkDriveWire.h"
#include "shared/work/WorkStartWire.h"

namespace velmor {
namespace {

using testing::no;
using testing::ok;

// A helper that holds every request until the test answers it, and a terminal.
struct FakeHelper {
    std::shared_ptr<testing::FakeWorkHelper> link = std::make_shared<testing::FakeWorkHelper>();
    std::vector<std::vector<std::string>> opened;
    // Read when a terminal is asked for, not when neighbours() is called, so a test can flip it
    // after the VelmorWork exists.
    bool terminalWorks = true;

    // openTerminal captures this object, so the FakeHelper must outlive the VelmorWork; declared
    // first in each test, it is destroyed last.
    VelmorWork::Deps neighbours() {
        VelmorWork::Deps n;
        n.helper = link;
        n.openTerminal = [this](const std::vector<std::string>& args, std::function<void(bool)> done) {
            opened.push_back(args);
            done(terminalWorks);
        };
        n.refusal = [](const std::string& path) -> std::optional<std::string> {
            if (path == "/home/me") return "Pick a project folder, not your whole home.";
            return std::nullopt;
        };
        n.closedPlaces = [] { return std::vector<std::string>{"/home/me/.ssh"}; };
        // The trailing slash matters: the start card test expects the project without it.
        n.chatFolders = [] { return std::vector<std::string>{"/home/me/project/"}; };
        return n;
    }
    testing::FakeWorkHelper::Request take(const std::string& verb) { return link->take(verb); }
    // Counts only requests not yet taken: after two work-check requests were taken, the one sent
    // by a refused start counts as 1.
    int count(const std::string& verb) const { return link->count(verb); }
};

TEST(VelmorWork, TheStartCardChecksStartsAndDropsStaleAnswers) {
    FakeHelper helper;
    VelmorWorkDraft draft;
    VelmorWork work(helper.neighbours(), draft);
    work.open();
    EXPECT_EQ(work.project(), "/home/me/project");
    auto check = helper.take("work-check");
    auto request = check.as<WorkCheckWire>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->closed, std::vector<std::string>{"/home/me/.ssh"});

    // A refused folder keeps the project chosen before.
    work.choose("/home/me");
    EXPECT_EQ(work.cardProblem(), "Pick a project folder, not your whole home.");
    EXPECT_EQ(work.project(), "/home/me/project");

    // The first check was overtaken by a second one: its answer is dropped.
    work.choose("/home/me/project");
    check.done(ok(WorkPlanWire{WorkPlanWire::Way::oneAtATime, "one at a time"}));
    EXPECT_FALSE(work.plan());
    helper.take("work-check").done(ok(WorkPlanWire{WorkPlanWire::Way::copy, "a copy"}));
    ASSERT_TRUE(work.plan());
    EXPECT_TRUE(work.canStartWithoutWords());

    draft.setText("   \n");
    work.start();
    EXPECT_EQ(helper.count("work-start"), 0);  // only white space
    draft.setText("  fix the build\n");
    work.start();
    work.start();  // a second start while the first is on its way does nothing
    EXPECT_EQ(helper.count("work-start"), 1);
    auto start = helper.take("work-start");
    auto sent = start.as<WorkStartWire>();
    ASSERT_TRUE(sent);
    // White space only decides whether a start is sent; the words themselves go out untrimmed.
    EXPECT_EQ(sent->words, "  fix the build\n");
    EXPECT_EQ(sent->way, WorkPlanWire::Way::copy);
    EXPECT_EQ(sent->life, "home");
    EXPECT_TRUE(std::regex_match(sent->id, std::regex("work-[0-9]{8}-[0-9]{6}-[0-9a-f]{6}")));
    // Refused: the card stays open with the words and checks the folder again.
    start.done(no("Things changed since the card was shown. Look at it again, then Start."));
    EXPECT_TRUE(work.composing());
    EXPECT_EQ(draft.text(), "  fix the build\n");
    EXPECT_EQ(helper.count("work-check"), 1);
    helper.take("work-check").done(ok(WorkPlanWire{WorkPlanWire::Way::here, "here"}));
    work.start();
    helper.take("work-start").done(ok());
    EXPECT_FALSE(work.composing());
    EXPECT_EQ(draft.text(), "");
    EXPECT_EQ(work.project(), "/home/me/project");  // outlives the card
}

TEST(VelmorWork, ListsArriveInOrderAndQuietPiecesAreToldOnce) {
    FakeHelper helper;
    VelmorWorkDraft draft;
    VelmorWork work(helper.neighbours(), draft);
    WorkRowWire row;
    row.id = "work-1";
    row.state = WorkState::Working;
    work.refresh();
    int changes = 0;
    QObject::connect(&work, &VelmorWork::changed, [&] { ++changes; });
    work.received(WorkListWire{{row}, {"work-1"}, true});
    EXPECT_TRUE(work.damaged());
    EXPECT_EQ(changes, 1);
    // The answer to the refresh that waited meanwhile is older: dropped.
    helper.take("work-list").done(ok(WorkListWire{{}, {}, {}}));
    // The late answer carried no rows, so accepting it would have left 0 here.
    EXPECT_EQ(work.rows().size(), 1u);
    work.received(WorkListWire{{row}, {"work-1"}, {}});
    EXPECT_FALSE(work.damaged());
    EXPECT_EQ(work.quietNotice(), std::vector<std::string>{"work-1"});
    const int before = changes;
    // This list names no quiet ids, but the notice stays until it is dismissed: of the two
    // dismissQuiet() calls below, the first still has something to publish.
    work.received(WorkListWire{{row}, {}, {}});
    EXPECT_EQ(changes, before);  // the same rows again publish nothing
    work.dismissQuiet();
    work.dismissQuiet();
    EXPECT_EQ(changes, before + 1);
}

TEST(VelmorWork, DrivingOpensTheTerminalOnlyForATerminalList) {
    FakeHelper helper;
    VelmorWorkDraft draft;
    VelmorWork work(helper.neighbours(), draft);
    const std::vector<std::string> args{"terminal", "--folder", "/home/me/my project", "--resume",
                                        "0f2c7a4e-1b3d-4e5f-8a9b-0c1d2e3f4a5b"};
    work.drive("work-1", false);
    work.drive("work-1", false);
    EXPECT_EQ(helper.count("work-drive"), 1);
    helper.terminalWorks = false;
    helper.take("work-drive").done(ok(WorkDriveWire{args}));
    EXPECT_EQ(helper.opened, std::vector<std::vector<std::string>>{args});
    EXPECT_EQ(work.listProblem(),
              "Velmor stopped its work, but could not open a terminal. In a terminal, run: cd '/home/me/my "
              "project' && "
              "claude --resume '0f2c7a4e-1b3d-4e5f-8a9b-0c1d2e3f4a5b'");
    // The row stays pressed after the drive is answered, until the list request that follows is
    // answered too, even with a refusal.
    EXPECT_TRUE(work.pressing().count("work-1"));
    helper.take("work-list").done(no("gone"));
    EXPECT_FALSE(work.pressing().count("work-1"));

    work.drive("work-2", true);
    // A list that does not begin with "terminal" is not passed to openTerminal, so opened still
    // holds only the entry for work-1.
    helper.take("work-reopen").done(ok(WorkDriveWire{{"rm", "-rf", "/"}}));
    EXPECT_EQ(work.listProblem(), TerminalCommand::kNoTerminal);
    EXPECT_EQ(helper.opened.size(), 1u);
}

TEST(VelmorWork, Words) {
    // Folder and id are single-quoted, so "; rm -rf ~" stays plain text to the shell. A quote
    // inside closes the string, is escaped and opens it again. Without a folder value the command
    // is plain "claude", and a resume id given alone is dropped.
    struct Case {
        std::vector<std::string> args;
        const char* command;
    } commands[] = {
        {{"terminal", "--folder", "/a b", "--resume", "id; rm -rf ~"},
         "cd '/a b' && claude --resume 'id; rm -rf ~'"},
        {{"terminal", "--folder", "/it's"}, "cd '/it'\\''s' && claude"},
        {{"terminal", "--resume", "x"}, "claude"},
        {{"terminal", "--folder"}, "claude"},
    };
    for (const auto& c : commands) EXPECT_EQ(VelmorWork::command(c.args), c.command);

    WorkRowWire row;
    row.project = "/home/me/site";
    row.copy = true;
    row.state = WorkState::Working;
    row.quiet = true;
    // The expected texts show local clock times, so the zone is set to UTC before the first one is
    // built.
    const double now = 1767607200;  // 2026-01-05 10:00 UTC
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // startedAt counts from a zero 978307200 seconds later than now does: 1767607200 - 3600 -
    // 978307200 = 789296400, which must read as 09:00, one hour before now.
    row.startedAt = now - 3600 - 978307200.0;
    EXPECT_EQ(VelmorWork::detail(row, now),
              "site, in its own copy \u00b7 started 09:00 \u00b7 No word from it for 30 minutes.");
    row.startedAt = now - 3 * 86400 - 978307200.0;
    row.state = WorkState::Paused;
    // quiet is still set, but a paused row shows this reason instead of the line about 30 minutes.
    row.why = "Stopped when Velmor closed.";
    EXPECT_EQ(VelmorWork::detail(row, now),
              "site, in its own copy \u00b7 started 2 Jan, 10:00 \u00b7 Stopped when Velmor closed.");
    row.startedAt.reset();
    row.copy = false;
    // why still holds the old text; the Unknown state has its own sentence and leaves it out.
    row.state = WorkState::Unknown;
    EXPECT_EQ(VelmorWork::detail(row, now),
              "site \u00b7 Velmor stopped while this ran. It will not run again by itself. Look at the "
              "folder, then say "
              "you looked.");
    EXPECT_EQ(VelmorWork::stamp(now), "20260105-100000");
    EXPECT_EQ(VelmorWork::stateWords(row), "Unknown");
    row.state = WorkState::HandedOff;
    EXPECT_EQ(VelmorWork::stateWords(row), "In your terminal");
}

}  // namespace
}  // namespace velmor
