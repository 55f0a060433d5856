/*
 * Checks that a git folder which a tool made or changed inside a project is put to the person as a
 * card, and that the session's calls are refused until the cards are answered. World wires a real
 * book and desk to the asker over a temporary project. afterTool() starts a look at the project,
 * the desk hands its open cards to World, and an answer given to the desk leads to a spoken line
 * and, after a No, to an undo. The callbacks and the waiting test share their lists under one
 * mutex.
 */
#include "velmor_helper/chat/GitFolderAsk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/SessionGuardBook.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since an ofstream does not make them and would fail without a
// word.
void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

GuardRequest bash(std::string command) {
    GuardRequest request;
    request.kind = GuardRequest::Kind::Command;
    request.tool = "Bash";
    request.command = std::move(command);
    request.cwd = "/";
    return request;
}

// A project with a nested clone, a book and desk over one session, and the asker over the project;
// the log lines and the cards the desk hands on are kept for the test to wait on.
struct World {
    // The vendor clone must be on disk before the asker is made: it then counts as already there,
    // and the first afterTool() raises no card for it.
    World() {
        char pattern[] = "/tmp/velmor-gitask-XXXXXX";
        root = ::mkdtemp(pattern);
        project = root + "/work";
        write(project + "/vendor/lib/.git/HEAD", "ref: refs/heads/main\n");
        write(project + "/vendor/lib/.git/config", "[core]\n");
        fs::create_directories(project + "/vendor/lib/.git/objects");
        GuardSetup setup;
        setup.home = root;
        setup.project = project;
        setup.writeRoots = {project};
        book->open("s", setup);
        book->canary("s");
        // The desk passes the full list of open cards, so it replaces the old one; an answered
        // card disappears from it that way.
        desk->setOnChange([this](const std::vector<CardFacts>& now) {
            std::lock_guard hold(lock);
            cards = now;
            changed.notify_all();
        });
        // The undoer only builds an action for a session. undone grows when that action is run, so
        // it shows whether an undo really happened.
        ask = GitFolderAsk::make({.book = book,
                                  .desk = desk,
                                  .undoer =
                                      [this](const std::string& session) {
                                          return [this, session] {
                                              std::lock_guard hold(lock);
                                              undone.push_back(session);
                                          };
                                      },
                                  .say =
                                      [this](const std::string& line) {
                                          std::lock_guard hold(lock);
                                          said.push_back(line);
                                          changed.notify_all();
                                      }},
                                 "s", project, {project});
    }
    ~World() { fs::remove_all(root); }

    // After ten seconds this returns whatever is there, so callers check the size again. With a
    // count of 0 it returns at once if no card is open.
    std::vector<CardFacts> waitForCards(std::size_t count) {
        std::unique_lock hold(lock);
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return cards.size() == count; });
        return cards;
    }
    // Lines are kept from the start, so one that was said before the wait began is still found.
    bool waitForLine(const std::string& part) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] {
            for (const auto& line : said)
                if (line.find(part) != std::string::npos) return true;
            return false;
        });
    }
    // Asks about a harmless command and compares the message, so a refusal for another reason does
    // not count as waiting for the person.
    bool callsRefused() { return book->decide("s", bash("ls")).message == SessionGuardBook::kWaitsForPerson; }

    std::string root, project;
    std::shared_ptr<SessionGuardBook> book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, nullptr, nullptr);
    // Must stay below book: members are initialised in order of declaration, and the desk is built
    // from it.
    std::shared_ptr<ApprovalCardDesk> desk = std::make_shared<ApprovalCardDesk>(book, 30.0);
    std::shared_ptr<GitFolderAsk> ask;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CardFacts> cards;
    std::vector<std::string> said;
    std::vector<std::string> undone;
};

TEST(GitFolderAsk, AFolderMadeByAToolIsACodeRunsLaterCardAndNoPutsItOutOfGitsReach) {
    World w;
    w.ask->afterTool("Bash");
    EXPECT_TRUE(w.waitForCards(0).empty());  // nothing new: no card
    EXPECT_FALSE(w.callsRefused());

    // A bare git-shaped folder with a file monitor, HEAD last, as a shell makes it.
    const std::string src = w.project + "/src";
    fs::create_directories(src + "/objects/info");
    fs::create_directories(src + "/refs/heads");
    write(src + "/config", "[core]\n\tfsmonitor = touch marker\n");
    write(src + "/HEAD", "ref: refs/heads/main\n");
    w.ask->afterTool("Bash");
    auto cards = w.waitForCards(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].kind, CardKind::CodeRunsLater);
    EXPECT_EQ(cards[0].detail, src + "/");
    EXPECT_EQ(cards[0].tool, "Bash");
    EXPECT_EQ(cards[0].folder, w.project);
    // Only Once and No are offered, so there is no lasting permission for such a folder.
    EXPECT_EQ(cards[0].choices, (std::vector<CardChoice>{CardChoice::Once, CardChoice::No}));
    // The session goes on only after the answer.
    EXPECT_TRUE(w.callsRefused());

    ASSERT_TRUE(w.desk->answer(CardAnswerWire{cards[0].id, CardChoice::No}));
    // The line marks the end of the work on the answer; undone and the disk are read only after
    // it.
    ASSERT_TRUE(w.waitForLine("said no"));
    EXPECT_EQ(w.undone, std::vector<std::string>{"s"});
    EXPECT_FALSE(fs::exists(src + "/HEAD"));
    // The folder itself stays, with HEAD no longer under its own name and an entry under the
    // kAside name in its place.
    EXPECT_TRUE(fs::exists(src + "/" + GitFolderAsk::kAside));
    // The settings that name a program go aside as well, so no git reads them again.
    EXPECT_FALSE(fs::exists(src + "/config"));
    EXPECT_TRUE(fs::exists(src + "/" + GitFolderAsk::kSettingsAside));
    EXPECT_FALSE(GuardRules::looksLikeGitFolder(src));
    EXPECT_FALSE(w.callsRefused());
    // What the No left is not asked about again.
    w.ask->afterTool("Bash");
    EXPECT_TRUE(w.waitForCards(0).empty());
}

TEST(GitFolderAsk, AChangedSettingInAnExistingCloneIsAskedAndOnceLeavesIt) {
    World w;
    const std::string lib = w.project + "/vendor/lib/.git";
    // Appending keeps the existing "[core]" line, so the new setting falls under that section.
    // HEAD was there from the start; the changed config alone must raise the card.
    std::ofstream(lib + "/config", std::ios::app) << "\tfsmonitor = touch marker\n";
    w.ask->afterTool("Write");
    auto cards = w.waitForCards(1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].detail, lib + "/");
    EXPECT_TRUE(w.callsRefused());
    ASSERT_TRUE(w.desk->answer(CardAnswerWire{cards[0].id, CardChoice::Once}));
    ASSERT_TRUE(w.waitForLine("let a git folder stay"));
    // Once lets the session go on without an undo and leaves the folder as git expects it.
    EXPECT_TRUE(w.undone.empty());
    EXPECT_TRUE(fs::exists(lib + "/HEAD"));
    EXPECT_FALSE(w.callsRefused());
}

TEST(GitFolderAsk, TwoFoldersHoldTheSessionUntilBothAreAnswered) {
    World w;
    // HEAD and objects are enough for a card; neither folder has a config file.
    for (const char* name : {"/a/.git", "/b/.git"}) {
        write(w.project + name + "/HEAD", "ref: refs/heads/main\n");
        fs::create_directories(w.project + name + "/objects");
    }
    w.ask->afterTool("Bash");
    auto cards = w.waitForCards(2);
    ASSERT_EQ(cards.size(), 2u);
    ASSERT_TRUE(w.desk->answer(CardAnswerWire{cards[0].id, CardChoice::Once}));
    ASSERT_TRUE(w.waitForLine("let a git folder stay"));
    // One of the two cards is still open, so the hold remains. It ends with the last answer,
    // whether that is Once or No.
    EXPECT_TRUE(w.callsRefused());
    ASSERT_TRUE(w.desk->answer(CardAnswerWire{cards[1].id, CardChoice::No}));
    ASSERT_TRUE(w.waitForLine("said no"));
    EXPECT_FALSE(w.callsRefused());
}

}  // namespace
}  // namespace velmor
