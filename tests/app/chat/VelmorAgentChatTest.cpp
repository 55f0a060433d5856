// Today's folders for the AI, the turn record, the AI lines of a day and their merge, and the
// hand-off to a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "Velmor/chat/VelmorChatLines.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// The agent reads the fixture's state when it is called, not once at the start: tests move wall,
// change budget and hidden or reset top, and the next call follows.
class AgentChat : public ::testing::Test, protected test::ChatFixture {
protected:
    // Creates the folder and returns its path. Calling it again with the same name is harmless and
    // gives the same path, so tests also use it to write expected values.
    std::string project(const std::string& name) {
        const auto p = dir.path() + "/projects/" + name;
        fs::create_directories(p);
        return p;
    }
};

TEST_F(AgentChat, RefusedFoldersLeaveTheChoiceAndSayWhy) {
    fs::create_directories(home + "/.ssh");
    fs::create_directories(home + "/Velmor Scratch/job");
    fs::create_directories(*top + "/inside");
    // The link's own path looks harmless, so the folder is refused only if the link is followed
    // before the check.
    fs::create_directory_symlink(home + "/.ssh", dir.path() + "/sneaky");
    const std::string whole = "Pick a project folder, not the whole computer or your whole home.";
    const std::string closed = "Velmor keeps that folder closed to your AI. Pick another one.";
    struct Case {
        std::string folder, sentence;
    } cases[] = {
        {"/", whole},
        {home, whole},
        {home + "/.ssh", closed},
        {dir.path() + "/sneaky", closed},  // a link into a closed place
        {home + "/Velmor Scratch/job", closed},
        {*top + "/inside", closed},  // inside the user's own Velmor folder
        {"/usr/lib", "Velmor keeps this computer's own folders closed to your AI. Pick a project folder."},
    };
    for (const auto& c : cases) {
        // One agent takes all the rows, so each refusal has to replace the sentence of the row
        // before and leave the choice empty.
        agent->add(c.folder);
        EXPECT_EQ(agent->folderProblem(), c.sentence) << c.folder;
        EXPECT_TRUE(agent->folders().empty()) << c.folder;
    }
    // A refused folder must not reach the settings either, or a relaunch could bring it back.
    EXPECT_FALSE(settings.contains(VelmorAgentChat::kFoldersKey));
}

TEST_F(AgentChat, AtMostEightFoldersOnceEachKeptForTheDayOnly) {
    // Nine different folders are offered and the ninth is not taken.
    for (int i = 0; i < 9; ++i) agent->add(project("p" + std::to_string(i)));
    agent->add(project("p0") + "/../p0/");  // another spelling of the first
    ASSERT_EQ(agent->current().size(), 8u);
    // Going over the limit or repeating a folder sets no problem sentence; such sentences are for
    // refused folders.
    EXPECT_FALSE(agent->folderProblem());
    agent->remove(project("p3"));
    EXPECT_EQ(agent->current().size(), 7u);

    // A relaunch on the same day restores them in order; on the next day the choice is empty.
    VelmorAgentChat::Deps d;
    // Sharing the settings object is what makes this second agent stand for a relaunch: the choice
    // can reach it no other way.
    d.settings = &settings;
    d.now = [this] { return wall; };
    d.home = home;
    VelmorAgentChat again(d);
    EXPECT_EQ(again.current(), agent->current());
    // The running agent has to notice the new day by itself. Both current() and turn() give no
    // folders, although nothing was removed and no relaunch took place.
    wall += std::chrono::hours(24);
    EXPECT_TRUE(agent->current().empty());
    const auto turn = agent->turn("hi", {}, "t1");
    EXPECT_TRUE(turn.folders.empty());
    agent->add(project("new"));
    auto stored = settings.value(VelmorAgentChat::kFoldersKey).toMap();
    // Storing the new day's choice drops the old day's entry, so the map does not grow from day to
    // day.
    EXPECT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.contains(QString::fromStdString(today())));
}

TEST_F(AgentChat, TheTurnRecordCarriesCapsHiddenNeedsAndClosedPlaces) {
    // Caps come as flag and value pairs. "5.00" becomes 5.0, and "none" leaves the month without a
    // cap, just as a missing flag does further down.
    budget = {"--day", "5.00", "--month", "none"};
    for (int i = 0; i < 300; ++i) hidden.push_back("need-" + std::to_string(i));
    agent->add(project("a"));
    auto t = agent->turn("hello", {"/tmp/x.png"}, "id-1");
    EXPECT_EQ(t.talk, talk());
    EXPECT_EQ(t.turn, "id-1");
    EXPECT_EQ(t.images, std::vector<std::string>{"/tmp/x.png"});
    EXPECT_EQ(t.folders, std::vector<std::string>{project("a")});
    EXPECT_EQ(t.dayUSD, 5.0);
    EXPECT_FALSE(t.monthUSD);
    ASSERT_TRUE(t.hiddenNeeds);
    // The list is cut at 256 entries and keeps the first ones, so need-0 stays and need-256 to
    // need-299 are left out.
    EXPECT_EQ(t.hiddenNeeds->size(), 256u);
    EXPECT_EQ(t.hiddenNeeds->front(), "need-0");
    EXPECT_EQ(t.engine, "/usr/share/velmor/engine");
    EXPECT_EQ(t.skills, "/usr/share/velmor/engine/skills");
    EXPECT_EQ(t.data, *top + "/data");
    auto has = [&](const std::string& p) {
        return std::find(t.closed.begin(), t.closed.end(), p) != t.closed.end();
    };
    EXPECT_TRUE(has(home + "/.ssh"));
    EXPECT_TRUE(has(home + "/.gnupg"));
    EXPECT_TRUE(has(*top));
    EXPECT_EQ(t.closed.front(), home + "/.ssh");

    budget = {"--month", "12.5"};
    // Without a Velmor folder the turn is still built, with an empty data path.
    top.reset();
    t = agent->turn("x", {}, "id-2");
    EXPECT_FALSE(t.dayUSD);
    EXPECT_EQ(t.monthUSD, 12.5);
    EXPECT_EQ(t.data, "");
}

TEST(AgentLines, EntriesFromTheHelpersLines) {
    const std::string uuid = "0b6f7a1e-6a55-4f4b-9d3c-2f1c4e5a6b7c";
    // The rows differ in one point each: an agent line before anyone has spoken, a person's line,
    // its answer, a relative folder and a session that is not a UUID. The last two lose just the
    // bad field; the line itself stays.
    std::vector<ChatLineRecord> lines = {
        {"2026-03-02T09:00:00Z", "agent", "early", uuid, "/w", std::nullopt, std::nullopt},
        {"2026-03-02T09:01:00Z", "person", "hi", uuid, "/w", std::string("k1"), std::nullopt},
        {"2026-03-02T09:02:00Z", "agent", "hello", uuid, "/w", std::string("k2"), std::nullopt},
        {"2026-03-02T09:03:00Z", "agent", "rel", uuid, "w", std::nullopt, std::nullopt},
        {"2026-03-02T09:04:00Z", "agent", "odd", std::string("not-a-uuid"), "/w", std::nullopt, std::nullopt},
    };
    auto e = VelmorAgentChat::entries(lines, "chat-2026-03-02");
    ASSERT_EQ(e.size(), 5u);
    // The id is made from the chat name, the time, the speaker and a hash of the text, so reading
    // the same line again gives the same id.
    EXPECT_EQ(e[1].id,
              "agent-chat-2026-03-02-2026-03-02T09:01:00Z-person-" + VelmorAgentChat::stableHash("hi"));
    EXPECT_FALSE(e[0].replyTo);
    EXPECT_EQ(e[1].who, "user");
    EXPECT_FALSE(e[1].agentFolder);  // a person's line never carries a folder
    EXPECT_EQ(e[1].agentLine, "k1");
    // An agent line answers the person's line before it; the first line has none before it and so
    // has no replyTo.
    EXPECT_EQ(e[2].replyTo, e[1].id);
    EXPECT_EQ(e[2].agentSession, uuid);
    EXPECT_FALSE(e[3].agentFolder);
    EXPECT_EQ(e[4].agentFolder, "/w");
    EXPECT_FALSE(e[4].agentSession);
    // Fixed because the hash is part of the entry ids: another hash would give the same lines new
    // ids.
    EXPECT_EQ(VelmorAgentChat::stableHash(""), "cbf29ce484222325");

    // A hand-off needs a folder. With a session it resumes that conversation, without one it
    // starts plain claude, and e[3] has a session but no usable folder, so it gives nothing.
    EXPECT_EQ(VelmorAgentChat::handOff(e[2])->arguments,
              (std::vector<std::string>{"claude", "--resume", uuid}));
    EXPECT_EQ(VelmorAgentChat::handOff(e[4])->arguments, std::vector<std::string>{"claude"});
    EXPECT_FALSE(VelmorAgentChat::handOff(e[3]));
    EXPECT_FALSE(VelmorAgentChat::handOff(e[1]));
}

TEST(AgentLines, MergeSortsOnlyWhenTheHelperGaveLines) {
    auto r1 = test::line("m1", "user", "late", "", {}, "2026-03-02T12:00:00Z");
    auto r2 = test::line("m2", "user", "early", "", {}, "2026-03-02T08:00:00Z");
    auto a1 = test::line("a1", "velmor", "same time", "agent", {}, "2026-03-02T12:00:00Z");
    auto bad = test::line("a2", "velmor", "no time", "agent", {}, "soon");
    // With no helper lines the order is left alone, so m1 at 12:00 stays ahead of m2 at 08:00.
    auto same = VelmorAgentChat::merge({r1, r2}, {});
    EXPECT_EQ(same[0].id, "m1");
    // Once there are helper lines everything is sorted by time. A time that cannot be read sorts
    // first, and at equal times the person's own entry m1 stays ahead of a1.
    auto merged = VelmorAgentChat::merge({r1, r2}, {a1, bad});
    std::vector<std::string> ids;
    for (const auto& e : merged) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a2", "m2", "m1", "a1"}));
}

// Claude Code itself leaves `.claude/.cc-writes` in the folder it worked in; only that is not the AI's.
TEST_F(AgentChat, ClaudeCodesOwnRecordInTheScratchFolderIsNotAnAIMadeFile) {
    // make receives the path of a .claude that does not exist yet and builds it; made is the name
    // agentMade should report, or nothing.
    struct Case {
        const char* what;
        std::function<void(const std::string& claude)> make;
        std::optional<std::string> made;
    };
    const std::vector<Case> cases = {
        {"only Claude Code's record", [](const std::string& c) { fs::create_directories(c + "/.cc-writes"); },
         std::nullopt},
        {"its record and settings",
         [](const std::string& c) {
             fs::create_directories(c + "/.cc-writes");
             std::ofstream(c + "/settings.json") << "{}";
         },
         ".claude"},
        {"a file in the record's place",
         [](const std::string& c) {
             fs::create_directories(c);
             std::ofstream(c + "/.cc-writes") << "x";
         },
         ".claude"},
        {"a link in the record's place",
         [](const std::string& c) {
             fs::create_directories(c);
             // The link leads to a real folder, so a check that follows links would take it for
             // the record.
             fs::create_directory_symlink("/", c + "/.cc-writes");
         },
         ".claude"},
        {"a link to a folder holding only a record",
         [this](const std::string& c) {
             fs::create_directories(home + "/elsewhere/.cc-writes");
             // Here .claude itself is the link. What it points to would pass, so the link has to
             // be judged before its contents.
             fs::create_directory_symlink(home + "/elsewhere", c);
         },
         ".claude"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each case keeps one case's files out of the next.
        const std::string folder = home + "/Velmor Scratch/case" + std::to_string(n++);
        fs::create_directories(folder);
        c.make(folder + "/.claude");
        EXPECT_EQ(VelmorAgentChat::agentMade(folder, home + "/Velmor Scratch"), c.made) << c.what;
        fs::remove_all(home + "/elsewhere");
    }
}

TEST_F(AgentChat, HandOffStopsForAIMadeFilesInTheScratchFolderOnly) {
    const std::string scratch = home + "/Velmor Scratch/s1";
    fs::create_directories(scratch);
    std::ofstream(scratch + "/.envrc") << "x";
    // Two suspicious files are present, and the sentence shown to the user names AGENTS.md.
    std::ofstream(scratch + "/AGENTS.md") << "x";
    const std::string proj = project("q");
    std::ofstream(proj + "/AGENTS.md") << "x";
    EXPECT_EQ(VelmorAgentChat::agentMade(scratch, home + "/Velmor Scratch"), "AGENTS.md");
    // The same file in a project folder is no obstacle, since the check covers only what lies
    // under the scratch folder.
    EXPECT_FALSE(VelmorAgentChat::agentMade(proj, home + "/Velmor Scratch"));

    std::vector<std::vector<std::string>> runs;
    int status = 0;
    VelmorAgentChat::Deps d;
    d.settings = &settings;
    d.now = [this] { return wall; };
    d.home = home;
    d.link = &link;
    // Stands in for the terminal helper. It finishes at once with the current value of status, so
    // results can be checked right after openInTerminal.
    d.runTerminal = [&](const std::vector<std::string>& args, auto /*onLine*/, auto onDone) {
        runs.push_back(args);
        onDone(status);
    };
    VelmorAgentChat chat(d);
    VelmorEntry e = test::line("a", "velmor", "x", "agent");
    e.agentFolder = scratch;
    chat.openInTerminal(e);
    EXPECT_EQ(chat.terminalProblem(),
              "Your AI left AGENTS.md in Velmor's scratch folder; your own Claude Code would "
              "load it. Velmor did not open a terminal.");
    EXPECT_TRUE(runs.empty());
    // The check for left-behind files comes before the conversation is stopped, so a refused
    // hand-off leaves it running with the helper.
    EXPECT_TRUE(link.stops.empty());

    e.agentFolder = proj;
    e.agentSession = "0b6f7a1e-6a55-4f4b-9d3c-2f1c4e5a6b7c";
    // Any status but zero would do here: it makes the launch fail after the command has been
    // given.
    status = 3;
    chat.openInTerminal(e);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"terminal", "--folder", proj, "--resume", *e.agentSession}));
    // The conversation is stopped for the hand-off even though the terminal then fails to open.
    EXPECT_EQ(link.stops.back(), std::make_pair(talk(), true));
    EXPECT_EQ(chat.terminalProblem(), "Velmor could not open a terminal.");

    // With nothing to open a terminal, the helper keeps the conversation.
    d.runTerminal = nullptr;
    VelmorAgentChat without(d);
    // link is shared with the chat above and already holds a stop, so the count is compared, not
    // emptiness.
    const auto stops = link.stops.size();
    without.openInTerminal(e);
    EXPECT_EQ(link.stops.size(), stops);
    EXPECT_EQ(without.terminalProblem(), "Velmor could not open a terminal.");
}

TEST_F(AgentChat, MenuAndFolderLineFollowTheChoice) {
    using namespace VelmorChatLines;
    auto titles = [](const std::vector<MenuItem>& items) {
        std::vector<std::string> t;
        for (const auto& i : items) t.push_back(i.title);
        return t;
    };
    EXPECT_EQ(
        titles(moreMenu(*agent, false, false)),
        (std::vector<std::string>{"Work in a folder\u2026", "Start a piece of work in the background\u2026",
                                  "Show the day before"}));
    EXPECT_FALSE(folderLine(*agent, false).present);
    // Working on the computer is enough to show the folder line, even with no folder chosen, and
    // it turns the second menu entry into "Talk only".
    agent->setWorking(true);
    auto line = folderLine(*agent, true);
    EXPECT_TRUE(line.present && line.workingOnComputer && !line.enabled);
    auto running = moreMenu(*agent, true, true);
    EXPECT_EQ(titles(running)[1], "Talk only");
    // While an answer is running, entries 0 and 2 are greyed out and the one at index 3 stays
    // usable.
    EXPECT_FALSE(running[0].enabled);
    EXPECT_FALSE(running[2].enabled);
    EXPECT_TRUE(running[3].enabled);
    agent->add(project("one"));
    // The refused folder adds a problem sentence to the line but does not push out the folder
    // already chosen.
    agent->add("/");
    line = folderLine(*agent, false);
    EXPECT_EQ(line.folders.size(), 1u);
    EXPECT_EQ(line.problem, "Pick a project folder, not the whole computer or your whole home.");
    EXPECT_EQ(titles(moreMenu(*agent, false, false))[0], "Add a folder\u2026");

    EXPECT_TRUE(showsLimitLine(settings, "2026-03-02"));
    sent(settings, "2026-03-02");
    // Just the latest day is remembered: after the 3rd is marked, the line for the 2nd shows
    // again.
    sent(settings, "2026-03-03");
    EXPECT_TRUE(showsLimitLine(settings, "2026-03-02"));
    EXPECT_FALSE(showsLimitLine(settings, "2026-03-03"));
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The folder picker greys out what may not be given: the panel is asked with a test that refuses
// exactly the folders add() would refuse, and a pick the panel dropped is said, not lost in silence.
TEST_F(AgentChat, ThePickerGreysOutRefusedFolders) {
    const std::string garden = project("garden");
    fs::create_directories(home + "/.ssh");
    // Stays empty until the panel is really asked, which tells a missing request from an empty
    // answer.
    std::optional<PanelRequest> asked;
    // The answer has three forms: a list with folders is a pick, an empty list is a pick the panel
    // dropped, and no value means cancelled.
    std::optional<std::vector<std::string>> answer = std::vector<std::string>{garden};
    VelmorAgentChat picker({.settings = &settings,
                            .now = [this] { return wall; },
                            .home = home,
                            .folderTop = [this] { return top; },
                            .panels =
                                [&](const PanelRequest& r) {
                                    asked = r;
                                    return answer;
                                },
                            .link = &link});
    picker.pickFolder();
    ASSERT_TRUE(asked);
    // Checked before the calls below, because calling an empty std::function throws.
    ASSERT_TRUE(asked->allowed);
    EXPECT_TRUE(asked->allowed(garden));
    EXPECT_FALSE(asked->allowed(home));
    EXPECT_FALSE(asked->allowed("/"));
    EXPECT_FALSE(asked->allowed(home + "/.ssh"));
    EXPECT_FALSE(asked->allowed(*top + "/data"));
    EXPECT_EQ(picker.folders(), std::vector<std::string>{garden});

    // Accepted, but the pick was refused by the panel itself: the reason shows, nothing is added.
    answer = std::vector<std::string>{};
    picker.pickFolder();
    EXPECT_EQ(picker.folderProblem(), "Velmor keeps that folder closed to your AI. Pick another one.");
    EXPECT_EQ(picker.folders(), std::vector<std::string>{garden});
    // Cancelled: nothing at all.
    answer.reset();
    // Garden is taken out first, and the sentence left by the dropped pick must be gone after the
    // cancelled one.
    picker.remove(garden);
    picker.pickFolder();
    EXPECT_FALSE(picker.folderProblem());
}

}  // namespace
}  // namespace velmor
