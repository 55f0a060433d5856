// The cards store: what survives a reload and in which state, the 300-card cap and the 30-day cut,
// and that a damaged file or a quick switch between folders never loses another folder's cards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Velmor/chat/VelmorThreadCards.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

using N = VelmorNote;

N anchored(std::string id, N::Kind kind, std::string after = "m-20260301-1") {
    return N{std::move(id), std::move(after), std::move(kind), std::nullopt};
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cards : public ::testing::Test {
protected:
    test::TempFolder dir{"velmor-cards"};
    std::optional<VelmorThreadCards> store{std::in_place, dir.path()};

    // A fresh store, as after a relaunch.
    std::vector<N> relaunchAndLoad(const std::string& folder, const std::string& cutoff = "2026-01-01") {
        store.reset();
        store.emplace(dir.path());
        return store->load(folder, cutoff);
    }
};

TEST_F(Cards, EachKindComesBackSettledOrAsAFreshQuestion) {
    N::Reminder undone{"job-1", "call mom", "at 5", {N::ReminderState::Undone, ""}};
    N undoneNote = anchored("r2", undone);
    undoneNote.title = "A title";
    struct Case {
        N saved;
        std::optional<N::Kind> loaded;  // absent: not kept
    } cases[] = {
        {anchored("o1", N::Order{"be brief", "t1", {N::OrderState::Keeping, ""}}),
         N::Order{"be brief", "t1", {N::OrderState::Asking, ""}}},
        {anchored("o2", N::Order{"x", "t2", {N::OrderState::Failed, "no"}}), N::Order{"x", "t2", {}}},
        {anchored("o3", N::Order{"x", "t3", {N::OrderState::Kept, ""}}),
         N::Order{"x", "t3", {N::OrderState::Kept, ""}}},
        {anchored("r1", N::Reminder{"job", "t", "w", {N::ReminderState::Undoing, ""}}),
         N::Reminder{"job", "t", "w", {N::ReminderState::Set, ""}}},
        {undoneNote, undone},
        {anchored("c1", N::ReminderCard{"tea", "tk", {N::CardState::Set, "job-2", "at 4", ""}}),
         N::ReminderCard{"tea", "tk", {N::CardState::Set, "job-2", "at 4", ""}}},
        {anchored("c2", N::ReminderCard{"tea", "tk", {N::CardState::Setting, "", "", ""}}),
         N::ReminderCard{"tea", "tk", {}}},
        {anchored("p1", N::Project{{"make-plan", "Plan?", "garden", "pt", "more"},
                                   {N::ProjectState::Busy, "later"}}),
         N::Project{{"make-plan", "Plan?", "garden", "pt", "more"}, {}}},
        {anchored("p2",
                  N::Project{{"start-work", "Go", "g", "pt2", ""}, {N::ProjectState::Done, "Started."}}),
         N::Project{{"start-work", "Go", "g", "pt2", ""}, {N::ProjectState::Done, "Started."}}},
        {anchored("n1", N::Notice{"project_plan_exists", "There is a plan.", "Open the plan.", "again"}),
         N::Notice{"project_plan_exists", "There is a plan.", "Open the plan.", "again"}},
        {anchored("u1", N::UnknownCard{"look"}), N::UnknownCard{"look"}},
        {anchored("f1", N::OrderRefused{"no"}), N::OrderRefused{"no"}},
        {anchored("l1", N::Line{"a line"}), std::nullopt},
        {anchored("s1", N::Suggestion{}), std::nullopt},
        {anchored("fi", N::Filing{}), std::nullopt},
        {anchored("m1", N::Manual{}), std::nullopt},
        {N{"free", std::nullopt, N::Order{"x", "t", {}}, std::nullopt}, std::nullopt},
    };
    std::vector<N> notes;
    for (const auto& c : cases) notes.push_back(c.saved);
    store->save(notes, "/f");
    auto back = relaunchAndLoad("/f");
    std::vector<N> expected;
    for (const auto& c : cases) {
        if (!c.loaded) continue;
        N n = c.saved;
        n.kind = *c.loaded;
        expected.push_back(n);
    }
    EXPECT_EQ(back, expected);
}

TEST_F(Cards, KeepsTheLast300AndDropsCardsOlderThanTheCut) {
    std::vector<N> notes;
    for (int i = 0; i < 301; ++i) notes.push_back(anchored("n" + std::to_string(i), N::UnknownCard{"x"}));
    store->save(notes, "/f");
    auto back = relaunchAndLoad("/f");
    ASSERT_EQ(back.size(), 300u);
    EXPECT_EQ(back.front().id, "n1");

    store->save({anchored("old", N::UnknownCard{"x"}, "m-20260130-9"),
                 anchored("edge", N::UnknownCard{"x"}, "m-20260131-9"),
                 anchored("noday", N::UnknownCard{"x"}, "agent-chat-x")},
                "/g");
    std::vector<std::string> ids;
    for (const auto& n : relaunchAndLoad("/g", "2026-01-31")) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"edge", "noday"}));
}

TEST_F(Cards, WritesOnlyChangedCardsAndKeepsEveryFolder) {
    std::vector<N> a = {anchored("a", N::UnknownCard{"a"})};
    store->save(a, "/a");
    store->save({anchored("b", N::UnknownCard{"b"})}, "/b");
    store->flush();
    // The same cards again are not written: a file changed behind the store's back stays changed.
    const auto written = fileText(store->path());
    std::filesystem::remove(store->path());
    store->save(a, "/a");
    store->flush();
    EXPECT_FALSE(std::filesystem::exists(store->path()));
    { std::ofstream(store->path()) << written; }
    EXPECT_EQ(relaunchAndLoad("/a").size(), 1u);
    EXPECT_EQ(store->load("/b", "2026-01-01").size(), 1u);
    // The first save after a launch writes even the same cards.
    std::filesystem::remove(store->path());
    store->save(a, "/a");
    store->flush();
    EXPECT_TRUE(std::filesystem::exists(store->path()));
}

// A write the disk has no room for, or whose rename fails, leaves the file as it was; the same
// cards saved again are then written, not skipped as already there.
TEST_F(Cards, AFailedWriteLosesNothingAndIsWrittenAgain) {
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "failed rename");
        test::TempFolder here{"velmor-cards-fault"};
        std::atomic<bool> failRename{false};
        VelmorThreadCards cards(here.path(), [&](const std::string& temp) {
            if (failRename) std::filesystem::remove(temp);
        });
        cards.save({anchored("b", N::UnknownCard{"b"})}, "/b");
        cards.flush();
        const std::string before = fileText(cards.path());
        const std::vector<N> a = {anchored("a", N::UnknownCard{"a"})};
        {
            std::optional<test::FileSizeLimit> full;
            if (fullDisk) full.emplace(before.size() + 8);
            failRename = !fullDisk;
            cards.save(a, "/a");
            cards.flush();
            failRename = false;
        }
        EXPECT_EQ(fileText(cards.path()), before);
        cards.save(a, "/a");
        cards.flush();
        VelmorThreadCards fresh(here.path());
        EXPECT_EQ(fresh.load("/a", "2026-01-01").size(), 1u);
        EXPECT_EQ(fresh.load("/b", "2026-01-01").size(), 1u);
    }
}

TEST_F(Cards, ABadRecordLosesOnlyItselfAndAnUnreadableFileIsMovedAside) {
    {
        std::ofstream(store->path()) << R"({"/a": [{"id": "x", "after": "m-20260301-1", "kind": "unknownCard",
            "text": "t", "state": "", "name": "", "when": "", "code": "", "action": ""},
            {"id": "y", "kind": "unknownCard"}], "/b": [{"id": "z", "after": "m-20260301-1",
            "kind": "unknownCard", "text": "u", "token": "", "state": "", "name": "", "when": "",
            "code": "", "action": ""}, {"id": "w", "after": "m-20260301-1", "kind": "UnknownCard", "text": "v",
            "token": "", "state": "", "name": "", "when": "", "code": "", "action": ""}]})";
    }
    // "x" lacks its token, "y" most of its keys, "w" names no kind this build knows: only they go.
    EXPECT_TRUE(store->load("/a", "2026-01-01").empty());
    EXPECT_EQ(store->load("/b", "2026-01-01").size(), 1u);
    store->save({anchored("c", N::UnknownCard{"c"})}, "/a");
    store->flush();
    EXPECT_EQ(relaunchAndLoad("/b").size(), 1u);

    { std::ofstream(store->path()) << "{not json"; }
    store->save({anchored("d", N::UnknownCard{"d"})}, "/c");
    store->flush();
    EXPECT_EQ(fileText(store->path() + ".bad"), "{not json");
    EXPECT_EQ(relaunchAndLoad("/c").size(), 1u);
}

TEST_F(Cards, ASwitchAwayAndBackReadsTheNewestCardsBeforeTheyLand) {
    // The writer is held inside its first write, so every later save is still queued.
    std::mutex m;
    std::condition_variable cv;
    int writes = 0;
    bool release = false;
    store.reset();
    store.emplace(dir.path(), [&](const std::string&) {
        std::unique_lock g(m);
        ++writes;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    });
    std::vector<N> first = {anchored("a1", N::UnknownCard{"1"})};
    std::vector<N> second = {anchored("a1", N::UnknownCard{"1"}), anchored("a2", N::UnknownCard{"2"})};
    store->save(first, "/a");
    {
        std::unique_lock g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return writes == 1; }));
    }
    store->save(second, "/a");
    store->save({anchored("b", N::UnknownCard{"b"})}, "/b");
    // A to B and back to A: each folder reads what it was last handed, not the file.
    EXPECT_EQ(store->load("/b", "2026-01-01").size(), 1u);
    EXPECT_EQ(store->load("/a", "2026-01-01"), second);
    EXPECT_TRUE(store->load(std::nullopt, "2026-01-01").empty());
    EXPECT_FALSE(std::filesystem::exists(store->path())) << "a write landed while held";
    {
        std::lock_guard g(m);
        release = true;
    }
    cv.notify_all();
    store->flush();
    store.reset();  // before the hook's locals go
    VelmorThreadCards fresh(dir.path());
    EXPECT_EQ(fresh.load("/a", "2026-01-01"), second);
    EXPECT_EQ(fresh.load("/b", "2026-01-01").size(), 1u);
}

// Whether a temporary file of the store's is beside the file: a write has begun and not landed.
bool writing(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(std::string(".") + VelmorThreadCards::kFileName + ".tmp-",
                                               0) == 0)
            return true;
    }
    return false;
}

TEST_F(Cards, AWriterKilledMidWriteLeavesTheFileWholeWithEveryFolder) {
    store->save({anchored("a", N::UnknownCard{"a"})}, "/a");
    store->save({anchored("b", N::UnknownCard{"b"})}, "/b");
    store->flush();
    for (int round = 0; round < 5; ++round) {
        // Temporary files a killed writer left stay out of the way of the next kill's check.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                std::filesystem::remove(e.path());
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            VelmorThreadCards writer(dir.path());
            std::vector<N> notes;
            for (int i = 0;; ++i) {  // writes until killed
                notes.push_back(anchored("c" + std::to_string(i), N::UnknownCard{std::string(200, 'x')}));
                if (notes.size() > 300) notes.erase(notes.begin());
                writer.save(notes, "/c");
                if (i % 50 == 49) writer.flush();
            }
        }
        // Killed while a write is on its way: its temporary file is there and not yet renamed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!writing(dir.path()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        const auto text = fileText(store->path());
        const auto whole = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(whole.is_discarded()) << "round " << round;
        VelmorThreadCards fresh(dir.path());  // reads the file, not what this run handed over
        EXPECT_EQ(fresh.load("/a", "2026-01-01").size(), 1u);
        EXPECT_EQ(fresh.load("/b", "2026-01-01").size(), 1u);
        // The killed folder's list is one that was written whole: consecutive cards, at most 300.
        const auto c = fresh.load("/c", "2026-01-01");
        EXPECT_LE(c.size(), VelmorThreadCards::kMaxCards);
        for (std::size_t i = 1; i < c.size(); ++i)
            ASSERT_EQ(std::stoi(c[i].id.substr(1)), std::stoi(c[i - 1].id.substr(1)) + 1)
                << "round " << round;
        EXPECT_FALSE(std::filesystem::exists(store->path() + ".bad"));
        // The next launch writes over what the killed one left.
        fresh.save({anchored("d" + std::to_string(round), N::UnknownCard{"d"})}, "/d");
        fresh.flush();
        EXPECT_EQ(VelmorThreadCards(dir.path()).load("/d", "2026-01-01").size(), 1u);
    }
}

}  // namespace
}  // namespace velmor
