/*
 * Checks the rules a chat turn must pass before it is run, which folders stay closed to the agent,
 * and the short label shown for a shell command. The validity tests start from one good turn and
 * spoil it, comparing the exact sentence that comes back, where no sentence means accepted. The
 * folder tests feed the baseline list of closed places into the refusal check, since that check
 * knows only the closed list it is handed. The label tests are a plain table of commands and
 * expected words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "shared/chat/ChatStepWire.h"
#include "shared/chat/ChatWire.h"

namespace velmor {
namespace {

// These are compared whole, so changing a sentence in the code means changing it here. Several
// fields can share one: data, engine and skills all answer with the sentence about notes.
const std::string kTooLong = "That message is too long for one turn.";
const std::string kNoTurn = "A turn needs an id.";
const std::string kNoLife = "A turn needs a life.";
const std::string kFolders = "Velmor cannot use those folders.";
const std::string kClosed = "Velmor cannot read its own limits.";
const std::string kImages = "Velmor cannot hand over those pictures.";
const std::string kNotes = "Velmor cannot find its notes.";
const std::string kLimit = "A limit Velmor cannot read.";
const std::string kModel = "A model name Velmor cannot use.";

// Passes every check as it stands, so a case that changes one field is refused for that field
// alone.
ChatTurnWire goodTurn() {
    ChatTurnWire turn;
    turn.talk = "chat-2026-12-16";
    turn.turn = "5b1c0e7a-0000-4000-8000-000000000000";
    turn.text = "hello";
    turn.life = "home";
    turn.folders = {"/home/me/app"};
    turn.closed = {"/home/me/.ssh"};
    turn.data = "/home/me/V/data";
    return turn;
}

// The string constructor can repeat only a single char, and a letter such as é takes two.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// The paths are absolute and all different, "/p/0", "/p/1" and so on, so only their number can be
// the reason for a refusal.
std::vector<std::string> paths(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("/p/" + std::to_string(i));
    return out;
}

// Limits come in pairs, the last value accepted and the first refused. Text is measured in bytes:
// 100,001 two-byte letters make 200,002 bytes and go over 200,000. A folder path may have 1024
// bytes, slash included. Strings with a NUL are built with an explicit length, because a plain
// literal would end at the NUL and the case would test a shorter, valid string.
TEST(ChatWireValid, EachCheckAtItsBound) {
    struct Case {
        const char* name;
        std::function<void(ChatTurnWire&)> change;
        std::optional<std::string> expected;
    } cases[] = {
        {"text at the limit", [](auto& t) { t.text = std::string(200'000, 'a'); }, std::nullopt},
        {"text over in bytes, not letters", [](auto& t) { t.text = repeated("\xc3\xa9", 100'001); },
         kTooLong},
        {"text one over", [](auto& t) { t.text = std::string(200'001, 'a'); }, kTooLong},
        {"turn of 80", [](auto& t) { t.turn = std::string(80, 'a'); }, std::nullopt},
        {"turn of 81", [](auto& t) { t.turn = std::string(81, 'a'); }, kNoTurn},
        {"empty turn", [](auto& t) { t.turn.clear(); }, kNoTurn},
        {"life work_2-b", [](auto& t) { t.life = "work_2-b"; }, std::nullopt},
        {"life with a space", [](auto& t) { t.life = "my life"; }, kNoLife},
        {"life accented", [](auto& t) { t.life = "caf\xc3\xa9"; }, kNoLife},
        {"empty life", [](auto& t) { t.life.clear(); }, kNoLife},
        {"life of 81", [](auto& t) { t.life = std::string(81, 'a'); }, kNoLife},
        {"eight folders", [](auto& t) { t.folders = paths(8); }, std::nullopt},
        {"nine folders", [](auto& t) { t.folders = paths(9); }, kFolders},
        {"relative folder", [](auto& t) { t.folders = {"projects/app"}; }, kFolders},
        {"folder with a line feed", [](auto& t) { t.folders = {"/home/me/a\nb"}; }, kFolders},
        {"folder with a NUL", [](auto& t) { t.folders = {std::string("/home/me/a\0b", 12)}; }, kFolders},
        {"folder of 1024 bytes", [](auto& t) { t.folders = {"/" + std::string(1023, 'a')}; }, std::nullopt},
        {"folder of 1025 bytes", [](auto& t) { t.folders = {"/" + std::string(1024, 'a')}; }, kFolders},
        {"256 closed", [](auto& t) { t.closed = paths(256); }, std::nullopt},
        {"257 closed", [](auto& t) { t.closed = paths(257); }, kClosed},
        {"relative closed", [](auto& t) { t.closed = {".ssh"}; }, kClosed},
        {"eight images", [](auto& t) { t.images = paths(8); }, std::nullopt},
        {"nine images", [](auto& t) { t.images = paths(9); }, kImages},
        {"empty data", [](auto& t) { t.data.clear(); }, std::nullopt},
        {"relative data", [](auto& t) { t.data = "notes"; }, kNotes},
        {"relative engine", [](auto& t) { t.engine = "engine"; }, kNotes},
        {"relative skills", [](auto& t) { t.skills = "skills"; }, kNotes},
        {"zero day cap", [](auto& t) { t.dayUSD = 0.0; }, std::nullopt},
        {"negative day cap", [](auto& t) { t.dayUSD = -1.0; }, kLimit},
        {"NaN month cap", [](auto& t) { t.monthUSD = std::nan(""); }, kLimit},
        {"infinite month cap", [](auto& t) { t.monthUSD = std::numeric_limits<double>::infinity(); }, kLimit},
        {"model with a space", [](auto& t) { t.model = "claude sonnet"; }, kModel},
        {"model with a tab", [](auto& t) { t.model = "claude\tsonnet"; }, kModel},
        {"model with a no-break space", [](auto& t) { t.model = "claude\xc2\xa0sonnet"; }, kModel},
        {"model with a NUL", [](auto& t) { t.model = std::string("a\0b", 3); }, kModel},
        {"model of 100 bytes", [](auto& t) { t.model = std::string(100, 'm'); }, std::nullopt},
        {"model of 101 bytes", [](auto& t) { t.model = std::string(101, 'm'); }, kModel},
        {"empty model", [](auto& t) { t.model = ""; }, std::nullopt},
        {"talk is not looked at", [](auto& t) { t.talk = "../x"; }, std::nullopt},
    };
    // Checked before the table, because if the base turn were refused the cases would say nothing
    // about their own change.
    EXPECT_EQ(ChatWire::valid(goodTurn()), std::nullopt);
    for (const auto& c : cases) {
        auto turn = goodTurn();
        c.change(turn);
        EXPECT_EQ(ChatWire::valid(turn), c.expected) << c.name;
    }
}

// The faults are added from the last check to the first and none is repaired, so each new one has
// to speak over all those before it. The order this fixes is text, turn, life, folders, closed,
// images, data, spending limits, model.
TEST(ChatWireValid, TheFirstFailingCheckSpeaks) {
    auto turn = goodTurn();
    turn.model = "a b";
    turn.dayUSD = -1.0;
    EXPECT_EQ(ChatWire::valid(turn), kLimit);
    turn.data = "rel";
    EXPECT_EQ(ChatWire::valid(turn), kNotes);
    turn.images = paths(9);
    EXPECT_EQ(ChatWire::valid(turn), kImages);
    turn.closed = {"rel"};
    EXPECT_EQ(ChatWire::valid(turn), kClosed);
    turn.folders = {"rel"};
    EXPECT_EQ(ChatWire::valid(turn), kFolders);
    turn.life = "";
    EXPECT_EQ(ChatWire::valid(turn), kNoLife);
    turn.turn = "";
    EXPECT_EQ(ChatWire::valid(turn), kNoTurn);
    turn.text = std::string(200'001, 'a');
    EXPECT_EQ(ChatWire::valid(turn), kTooLong);
}

TEST(ChatWireClosed, BaselineNamesCredentialsStartupFilesBrowsersAndVelmorsOwnPlaces) {
    // With no XDG places given, the defaults under the home folder apply, such as .config and
    // .cache.
    auto closed = ChatWire::baselineClosed("/home/me", ChatWire::XdgPlaces{});
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.front(), "/home/me/.ssh");
    for (const char* expected :
         {"/home/me/.aws", "/home/me/.claude.json", "/home/me/.local/bin", "/home/me/.bashrc",
          "/home/me/.local/share/keyrings", "/home/me/.config/systemd/user", "/home/me/.mozilla",
          "/home/me/snap", "/home/me/.local/share/velmor", "/home/me/.local/state/velmor",
          "/home/me/.config/velmor", "/home/me/.cache/velmor"}) {
        EXPECT_NE(std::find(closed.begin(), closed.end(), expected), closed.end()) << expected;
    }
    // Every entry must itself be a path the code accepts, not only the ones named above.
    for (const auto& path : closed) EXPECT_TRUE(ChatWire::safePath(path)) << path;

    ChatWire::XdgPlaces xdg;
    xdg.configHome = "/srv/conf";
    xdg.cacheHome = "/var/cache/me";
    auto moved = ChatWire::baselineClosed("/home/me", xdg);
    // The same size shows that a moved place replaces its default and does not add a second entry.
    EXPECT_EQ(moved.size(), closed.size());
    EXPECT_NE(std::find(moved.begin(), moved.end(), "/srv/conf/velmor"), moved.end());
    EXPECT_NE(std::find(moved.begin(), moved.end(), "/var/cache/me/velmor"), moved.end());
    EXPECT_EQ(std::find(moved.begin(), moved.end(), "/home/me/.config/velmor"), moved.end());
    // The data home was not set, so its default stays although the two others moved.
    EXPECT_NE(std::find(moved.begin(), moved.end(), "/home/me/.local/share/velmor"), moved.end());
}

// There are three different refusals: the whole computer or home, the system's own folders, and
// the entries of the closed list. Matching goes by whole path parts, so /home/me/.ssh covers
// /home/me/.ssh/keys but not /home/me/.sshkeys, and /usr does not cover /usrlocal. A trailing
// slash makes no difference, as "/home/" shows.
TEST(ChatWireClosed, FolderRefusal) {
    const std::string whole = "Pick a project folder, not the whole computer or your whole home.";
    const std::string system =
        "Velmor keeps this computer's own folders closed to your AI. Pick a project folder.";
    const std::string closedOne = "Velmor keeps that folder closed to your AI. Pick another one.";
    // The same home folder is used for the list and for the calls below; the two have to agree for
    // the closed entries to match.
    auto baseline = ChatWire::baselineClosed("/home/me", ChatWire::XdgPlaces{});
    struct Case {
        const char* folder;
        std::optional<std::string> expected;
    } cases[] = {
        {"/", whole},
        {"/home", whole},
        {"/home/", whole},
        {"/home/me", whole},
        {"/home/me/.config", system},
        {"/home/me/.local/share/app", system},
        {"/home/me/.cache", system},
        {"/usr/local/src", system},
        {"/etc", system},
        {"/var/www", system},
        {"/proc/1", system},
        {"/root/code", system},
        {"/home/me/.ssh/keys", closedOne},
        {"/home/me/.ssh", closedOne},
        {"/home/me/.mozilla/x", closedOne},
        {"/home/me/.sshkeys", std::nullopt},
        {"/home/me/code/app", std::nullopt},
        {"/opt/tools", std::nullopt},
        {"/mnt/disk/app", std::nullopt},
        {"/tmp/work", std::nullopt},
        {"/usrlocal", std::nullopt},
        {"/home/meadow", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatWire::folderRefusal(c.folder, "/home/me", baseline), c.expected) << c.folder;
    }
    // The closed list is the caller's: without it only home and the system folders are refused.
    EXPECT_EQ(ChatWire::folderRefusal("/home/me/.ssh/keys", "/home/me", {}), std::nullopt);
    // A closed entry may end in a slash and still covers what lies below it.
    EXPECT_EQ(ChatWire::folderRefusal("/data/scratch/x", "/home/me", {"/data/scratch/"}), closedOne);
}

// The label is the program's name, plus the next word if that is a plain lowercase one. Parts that
// only change folder, sudo, env, options and assignments are skipped first: "sudo -E env LANG=C
// make install" gives "make install". A path is cut to its last part, so /usr/bin/git becomes git.
// An option's own value is not skipped, hence "root whoami". A first word with quotes or plus
// signs, or with 25 letters instead of 24, gives an empty label.
TEST(ChatStepWireCommandName, Labels) {
    struct Case {
        std::optional<std::string_view> command;
        const char* label;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"git status", "git status"},
        {"cd app && npm run build", "npm run"},
        {"/usr/bin/git push origin main", "git push"},
        {"sudo -E env LANG=C make install", "make install"},
        {"make -j4", "make"},
        {"ls -la", "ls"},
        {"./build.sh", "build.sh"},
        {"FOO=1", ""},
        {"g++ main.c", ""},
        {"sudo -u root whoami", "root whoami"},
        {"cd /tmp", ""},
        {"FOO=1 BAR=2", ""},
        {"cd a; cd b || pytest tests", "pytest tests"},
        {"cd a\ncargo build --release", "cargo build"},
        {"echo\ta b", ""},  // a tab is no separator, so the first word is "echo\ta"
        {"tools/ ", "tools"},
        {"python3 -m pytest", "python3"},
        {"npm Run", "npm"},
        {"npm run-script-with-a-long-name", "npm"},
        {"\xc3\xa9t\xc3\xa9 go", "\xc3\xa9t\xc3\xa9 go"},
        {"abcdefghijklmnopqrstuvwxy", ""},
        {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
        {"'git' status", ""},
    };
    for (const auto& c : cases) {
        // The missing command needs its own text in the message, since reading an empty optional
        // is undefined.
        EXPECT_EQ(ChatStepWire::commandName(c.command), c.label) << (c.command ? *c.command : "(none)");
    }
}

}  // namespace
}  // namespace velmor
