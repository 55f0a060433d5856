// The Today home keeps up with finished turns from the lines the board adds, not by reading the
// session log again.
#include <unistd.h>

#include <chrono>

#include "Velmor/todayview/VelmorTodayHomeModel.h"
#include "tests/app/board/BoardFixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

// Joins a real board to the home through the signal that a record was saved. The log path given to
// the home is the one the board writes, so a turn can arrive either by that signal or by a read,
// and the tests tell the two apart.
class TodayHomeFromBoard : public BoardFixture {
protected:
    void SetUp() override {
        // The base runs first because the lines below use root and board, which this class does
        // not make itself.
        BoardFixture::SetUp();
        now = std::chrono::system_clock::now();
        home = std::make_unique<VelmorTodayHomeModel>(root + "/data/terminal-sessions.jsonl", [this] {
            return std::chrono::duration<double>(now.time_since_epoch()).count();
        });
        // As the shell wires them.
        QObject::connect(board.get(), &VelmorBoard::recordSaved, home.get(), &VelmorTodayHomeModel::add);
    }
    void TearDown() override {
        // The home goes before the base is torn down. Qt drops the connection with it, so nothing
        // the board does while closing can reach a home whose clock reads from this fixture.
        home.reset();
        BoardFixture::TearDown();
    }
    // Plays a whole turn: the prompt gives the record its title, such as "Tidy the early notes",
    // and the closing event decides between the states "finished" and "failed".
    void finishTurn(const std::string& session, bool failed) {
        rec("UserPromptSubmit", {{"prompt", "Tidy the " + session + " notes"}}, session);
        if (failed)
            rec("StopFailure", {{"error", "rate_limit"}}, session);
        else
            rec("Stop", {{"last_assistant_message", "The notes are tidy and nothing is lost."}}, session);
    }
    std::unique_ptr<VelmorTodayHomeModel> home;
};

}  // namespace

TEST_F(TodayHomeFromBoard, AFinishedTurnReachesTheHomeWithoutAReadOfTheLog) {
    struct Case {
        const char* name;
        bool failed;
        const char* state;
    };
    const Case cases[] = {{"finished", false, "finished"}, {"failed", true, "failed"}};
    // This turn is in the log before the first load, so it arrives by the one read that is
    // allowed.
    finishTurn("before", false);
    home->load();
    ASSERT_EQ(home->reads(), 1);
    ASSERT_EQ(home->records().size(), 1u);
    int changes = 0;
    QObject::connect(home.get(), &VelmorTodayHomeModel::recordsChanged, [&] { ++changes; });
    // With the file gone a read would find nothing: the records can only come from the board.
    ASSERT_EQ(::unlink((root + "/data/terminal-sessions.jsonl").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int changesBefore = changes;
        finishTurn(c.name, c.failed);
        ASSERT_FALSE(home->records().empty());
        EXPECT_EQ(home->records().back().session, c.name);
        EXPECT_EQ(home->records().back().state, c.state);
        EXPECT_EQ(home->records().back().title, std::string("Tidy the ") + c.name + " notes");
        // A turn may publish more than once, so only the absence of a change is a failure.
        EXPECT_GT(changes, changesBefore);
    }
    home->load();  // the page showing again
    // A second load must not read. The file is gone, so a read would also lose the three records
    // checked next.
    EXPECT_EQ(home->reads(), 1);
    EXPECT_EQ(home->records().size(), 3u);
}

// Lines added before the first load are ignored, because that read will find them in the file.
// Keeping them as well would show the turn twice, which the size of 1 rules out.
TEST_F(TodayHomeFromBoard, LinesBeforeTheFirstReadAreLeftToThatRead) {
    finishTurn("early", false);
    EXPECT_TRUE(home->records().empty());
    home->load();
    ASSERT_EQ(home->records().size(), 1u);
    EXPECT_EQ(home->records()[0].session, "early");
}

TEST_F(TodayHomeFromBoard, RecordsStayBoundedHoweverManyTurnsFinish) {
    // The load has to come first, even with no log there yet, or the added lines would be ignored
    // and the bound would hold trivially.
    home->load();
    for (std::size_t i = 0; i < VelmorTodayHomeModel::kMaxRecords + 10; ++i) {
        home->add(R"({"session":"s)" + std::to_string(i) + R"(","state":"finished","end":1,"title":"t"})");
        // Checked after each line, so trimming has to be part of adding and cannot wait for a
        // later read.
        ASSERT_LE(home->records().size(), VelmorTodayHomeModel::kMaxRecords);
    }
    // The loop's last index is kMaxRecords + 9; finding it at the back shows that old records are
    // dropped, not new ones.
    EXPECT_EQ(home->records().back().session, "s" + std::to_string(VelmorTodayHomeModel::kMaxRecords + 9));
    EXPECT_EQ(home->reads(), 1);
}
