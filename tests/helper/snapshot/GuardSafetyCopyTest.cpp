// The guard book and the safety copies together: each write is copied in the folder it lands in.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/snapshot/FileSnapshotStore.h"

namespace velmor {
namespace {

using test::TempFolder;

class Folders : public SnapshotStore {
public:
    Status capture(const std::string&, const std::string& folder) override {
        asked.push_back(folder);
        return Status::ok();
    }
    std::vector<std::string> asked;
};

TEST(GuardSafetyCopy, AWriteIsCopiedInTheWriteRootItLandsIn) {
    TempFolder dir;
    const std::string project = dir.folder("p"), other = dir.folder("other"), nested = dir.folder("p/inner");
    auto folders = std::make_shared<Folders>();
    SessionGuardBook book([] { return std::chrono::system_clock::now(); }, folders,
                          std::make_shared<FileProjectStore>());
    GuardSetup setup;
    setup.home = "/home/nobody";
    setup.project = project;
    setup.writeRoots = {project, other, nested};
    book.open("s", setup);
    book.canary("s");
    book.beginTurn("s");

    struct Row {
        GuardRequest request;
        std::vector<std::string> copied;
    };
    for (const Row& row :
         {Row{guardtest::write({other + "/a.txt"}, project), {other}},
          Row{guardtest::write({nested + "/b.txt", project + "/c.txt"}, project), {nested, project}},
          // A write outside every root is refused, so nothing is copied for it.
          Row{guardtest::write({"/elsewhere/d.txt"}, project), {}},
          // A relative path is copied where it lands.
          Row{guardtest::write({"inner/f.txt"}, project), {nested}},
          Row{guardtest::bash("touch e", other), {project}}}) {
        folders->asked.clear();
        book.decide("s", row.request);
        EXPECT_EQ(folders->asked, row.copied) << row.request.paths.size();
    }
}

// An irreversible call is the turn's first change: the guard asks, so its own pass never makes the
// copy. Allowed on its card, the call still gets one before it runs, and undo brings the files back.
TEST(GuardSafetyCopy, ACallAllowedOnItsCardIsCopiedBeforeItRuns) {
    TempFolder dir;
    const std::string project = dir.folder("p");
    dir.write("p/docs/a.md", "first\n");
    auto store = std::make_shared<FileSnapshotStore>(dir / "helper/snapshots", FileSnapshotStore::kSizeLimit,
                                                     std::vector<std::string>{});
    auto book = std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, store,
                                                   std::make_shared<FileProjectStore>());
    std::vector<std::string> turns;
    book->setSnapshotWatch(
        [&](const std::string&, const std::string& turn, const std::string&) { turns.push_back(turn); });
    auto desk = std::make_shared<ApprovalCardDesk>(book, 30.0);
    std::mutex lock;
    std::condition_variable shown;
    std::vector<CardFacts> open;
    desk->setOnChange([&](const std::vector<CardFacts>& cards) {
        std::lock_guard hold(lock);
        open = cards;
        shown.notify_all();
    });
    GuardSetup setup;
    setup.home = dir.folder("home");
    setup.project = project;
    setup.writeRoots = {project};
    book->open("s", setup);
    book->canary("s");
    book->beginTurn("s");

    GuardRequest remove = guardtest::bash("rm -rf docs", project);
    remove.toolUseID = "t1";
    ASSERT_TRUE(book->decide("s", remove).isAsk());
    EXPECT_TRUE(turns.empty());  // asked: no copy yet
    auto reply = std::async(std::launch::async, [&] { return desk->approve("s", remove); });
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(shown.wait_for(hold, std::chrono::seconds(10), [&] { return open.size() == 1; }));
    }
    ASSERT_TRUE(desk->answer({open[0].id, CardChoice::Once}));
    EXPECT_EQ(reply.get(), (ApproveReply{true, ""}));
    ASSERT_EQ(turns.size(), 1u);

    std::filesystem::remove_all(project + "/docs");  // the call runs
    auto undone = store->undo(turns[0]);
    ASSERT_TRUE(undone) << undone.status().toString();
    EXPECT_EQ(guardtest::slurp(project + "/docs/a.md"), "first\n");
}

// With the real store, two folders of one turn get two copies, and undo puts back both.
TEST(GuardSafetyCopy, OneTurnUndoesEveryFolderItCopied) {
    TempFolder dir;
    const std::string a = dir.folder("a"), b = dir.folder("b");
    dir.write("a/one.txt", "1");
    dir.write("b/two.txt", "2");
    FileSnapshotStore store(dir / "helper/snapshots", FileSnapshotStore::kSizeLimit, {});
    ASSERT_TRUE(store.captureRecord("turn", a));
    ASSERT_TRUE(store.captureRecord("turn", b));
    ::unlink((a + "/one.txt").c_str());
    ::unlink((b + "/two.txt").c_str());
    auto undone = store.undo("turn");
    ASSERT_TRUE(undone) << undone.status().message();
    ASSERT_EQ(undone->size(), 2u);
    EXPECT_EQ((*undone)[0], (FileSnapshotStore::Undone{a, {"one.txt"}}));
    EXPECT_EQ((*undone)[1], (FileSnapshotStore::Undone{b, {"two.txt"}}));
}

}  // namespace
}  // namespace velmor
