/*
 * Drives a chat host through the shared harness and checks how a turn is undone from its safety
 * copy, which kept lines a conversation shows or forgets, and which notes may be marked as
 * replaced. In the undo tests a script plays the agent: it gets a copy made, edits the project on
 * disk and pushes an Ended event into the session's stream. A later turn that asks for an undo is
 * answered by the host itself, and the reply is read from the conversation's events. waitEnded
 * takes the running total of ended turns, so its number grows by one with each turn in a
 * conversation.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"
#include "tests/helper/HelperFakes.h"
#include "tests/helper/chat/ChatHostHarness.h"
#include "velmor_helper/chat/ChatWords.h"
#include "velmor_helper/guard/GuardRules.h"

namespace velmor {
namespace {

using namespace chattest;
using test::TempFolder;

TEST(ChatHostUndo, PutsBackTheNewestCopyThenTheOneBefore) {
    ChatHarness h;
    auto project = h.dir.folder("projects/app");
    h.dir.write("projects/app/a.txt", "one");
    h.dir.write("projects/app/docs/b.txt", "two");
    // Counts the acting turns. The script holds it by reference, so it must outlive every turn
    // that runs the script; it also names the copies turn-copy-1 and turn-copy-2.
    int copy = 0;
    // Each acting turn makes a safety copy the way the guard does, then changes the project.
    h.script = [&copy, project](ChatHarness& harness, const Opened& opened, FakeSession& session,
                                const Turn&) {
        const std::string key = "turn-copy-" + std::to_string(++copy);
        ASSERT_TRUE(harness.snapshots->capture(key, project));
        harness.chat->snapshotMade(opened.id, key, project);
        harness.chat->snapshotMade(opened.id, key, project);  // a second report adds nothing
        // The first turn deletes docs and rewrites a.txt, so copy 1 alone holds "one" and
        // docs/b.txt. Copy 2 is taken after that damage and before c.txt exists.
        if (copy == 1) {
            std::filesystem::remove_all(project + "/docs");
            std::ofstream(project + "/a.txt") << "changed";
        } else {
            std::ofstream(project + "/c.txt") << "new";
        }
        // The wait for an ended turn depends on this event; without it waitEnded below would not
        // succeed.
        session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), "done"}});
        session.running = false;
    };
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "tidy up", {project})), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 1));
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "add c", {project})), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 2));
    // Two turns made four reports, two for each key, and two copies are listed.
    ASSERT_EQ(h.chat->copies("chat-1").size(), 2u);

    // Sends an undo request and returns the reply. The padding, the capital and the exclamation
    // mark show that the request is matched loosely. The two acting turns already count as ended,
    // so the first undo waits for 3.
    auto undo = [&](std::size_t ended) {
        auto turn = h.turn("chat-1", "  Undo that! ");
        EXPECT_EQ(h.chat->take(turn), std::nullopt);
        EXPECT_TRUE(h.waitEnded("chat-1", ended));
        auto events = h.eventsOf("chat-1");
        // The started event sits directly before the ending one, so nothing was streamed in
        // between; the whole reply travels in the text of the last event.
        EXPECT_EQ(events[events.size() - 2].kind, ChatEventKind::Started);
        EXPECT_EQ(events.back().reason, TurnEndReason::Done);
        return *events.back().text;
    };
    // The newest copy was made before c.txt: nothing of it differs, c.txt stays.
    EXPECT_EQ(undo(3),
              "Nothing needed to come back: app already matches the copy Velmor made before that change.");
    // Undo puts back what the copy holds and does not delete what came later, so c.txt survives.
    EXPECT_TRUE(std::filesystem::exists(project + "/c.txt"));
    // The undo before this one used up copy 2 although it changed nothing, so this one reaches
    // copy 1. The missing docs/b.txt returns to its own place, while a.txt differs and therefore
    // comes back under a side name.
    auto reply = undo(4);
    EXPECT_NE(reply.find("Put back in app, from the copy Velmor made before that change:\n\n- docs/b.txt\n"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("named \u2026velmor-restored-\u2026:\n\n- a.txt\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("Files made after the copy are still there."));
    EXPECT_EQ(testing::slurp(project + "/docs/b.txt"), "two");
    // The edited file keeps its content; the "one" from the copy went beside it.
    EXPECT_EQ(testing::slurp(project + "/a.txt"), "changed");
    // Both copies are spent by now. A result of 0 from rfind with start 0 means that the reply
    // begins with this text.
    EXPECT_EQ(undo(5).rfind("Velmor has no safety copy from this conversation to put back.", 0), 0u);
    // No agent ran for the undos, and the exchange is kept.
    EXPECT_EQ(h.opened()[0].session->turns.size(), 2u);
    // The undo's answer must show up among the conversation's lines, marked as coming from velmor.
    auto lines = h.chat->lines("chat-1");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->back().text.rfind("Velmor has no safety copy", 0), 0u);
    EXPECT_EQ(lines->back().origin, "velmor");
}

TEST(ChatHostUndo, AGitFolderAToolMadeIsAskedAboutAndNoPutsTheTurnBack) {
    ChatHarness h;
    auto project = h.dir.folder("projects/app");
    h.dir.write("projects/app/a.txt", "one");
    // One Bash call the guard checks (and copies the project before), whose command made a nested
    // git folder with a file monitor and changed a file.
    h.script = [project](ChatHarness& harness, const Opened& opened, FakeSession& session, const Turn&) {
        // The decision must come before the edits below, because it makes the copy in which a.txt
        // still reads "one". The id tu-1 ties this request to the call and the result pushed
        // later.
        auto request = guardtest::bash("sh ./setup.sh", project);
        request.toolUseID = "tu-1";
        (void)harness.book->decide(opened.id, request);
        std::ofstream(project + "/a.txt") << "changed";
        std::filesystem::create_directories(project + "/d/.git/objects");
        std::ofstream(project + "/d/.git/config") << "[core]\n\tfsmonitor = touch ran\n";
        std::ofstream(project + "/d/.git/HEAD") << "ref: refs/heads/main\n";
        ToolCall call;
        call.id = "tu-1";
        call.agentName = "Bash";
        session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
        session.stream->push(AgentEvent::Call{call});
        session.stream->push(AgentEvent::ToolResult{"tu-1", false});
        session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), "done"}});
        session.running = false;
    };
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "set it up", {project})), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 1));
    std::optional<CardFacts> card;
    // The turn can end before the card is open, so the desk is polled instead of being read once.
    ASSERT_TRUE(h.waitFor([&] {
        for (const auto& open : h.desk->open())
            if (open.kind == CardKind::CodeRunsLater) card = open;
        return card.has_value();
    }));
    EXPECT_EQ(card->detail, project + "/d/.git/");
    EXPECT_EQ(card->tool, "Bash");
    ASSERT_TRUE(h.desk->answer(CardAnswerWire{card->id, CardChoice::No}));
    // A returned answer is not taken as finished work: the test polls until HEAD has left the
    // folder.
    ASSERT_TRUE(h.waitFor([&] { return !std::filesystem::exists(project + "/d/.git/HEAD"); }));
    // The turn's copy came back; the file changed since it was made is kept beside it (the undo's way).
    bool restored = false;
    // The file on disk says "changed" and the copy says "one", so the old content must appear
    // under a name containing velmor-restored.
    for (const auto& entry : std::filesystem::directory_iterator(project))
        restored =
            restored || (entry.path().filename().string().find("velmor-restored") != std::string::npos &&
                         testing::slurp(entry.path()) == "one");
    EXPECT_TRUE(restored);
    // The No spent the copy, just as an undo typed by the person would.
    EXPECT_TRUE(h.chat->copies("chat-1").empty());
    EXPECT_FALSE(GuardRules::looksLikeGitFolder(project + "/d/.git"));
}

TEST(ChatHostUndo, WaitsWhileASessionWorksInTheCopiedFolder) {
    ChatHarness h;
    auto project = h.dir.folder("projects/app");
    h.dir.write("projects/app/a.txt", "one");
    // The work session's folder lies inside the project that gets copied. It is not the same path,
    // so the undo has to notice work going on below the copied folder too.
    auto own = h.dir.folder("projects/app/.work-copy");
    HelperChatHost::WorkLaunch launch{
        "p1", own, own, {}, "home", std::nullopt, std::chrono::milliseconds(60000)};
    // startWork is a coroutine. Blocking on its future works only because another thread runs
    // h.io.
    auto work = asio::co_spawn(h.io, h.chat->startWork(launch), asio::use_future).get();
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AgentSession>>(work));
    h.script = [project](ChatHarness& harness, const Opened& opened, FakeSession& session, const Turn&) {
        ASSERT_TRUE(harness.snapshots->capture("copy-1", project));
        harness.chat->snapshotMade(opened.id, "copy-1", project);
        session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), "done"}});
        session.running = false;
    };
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "edit", {project})), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 1));
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "undo")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 2));
    EXPECT_EQ(*h.eventsOf("chat-1").back().text,
              "Your AI is still working in app. Stop it, then say \"undo that\" again.");
    // An undo that is turned away must not use up the copy, or the second attempt would find
    // nothing.
    EXPECT_EQ(h.chat->copies("chat-1").size(), 1u);
    asio::co_spawn(h.io, std::get<std::shared_ptr<AgentSession>>(work)->stop(), asio::use_future).get();
    // The count of live sessions may drop a little after stop() completes, so the test waits for 0
    // before it asks again.
    ASSERT_TRUE(h.waitFor([&] { return h.chat->liveSessions() == 0; }));
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "undo")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 3));
    // The project never changed after the capture, yet a completed undo still spends its copy.
    EXPECT_TRUE(h.chat->copies("chat-1").empty());
}

// Writes one JSON object per line, the form in which a conversation is kept. The inner scope
// closes and flushes the stream before the mode is set to owner read and write.
void writeKept(const std::string& file, const std::vector<nlohmann::json>& entries) {
    {
        std::ofstream out(file);
        for (const auto& entry : entries) out << wire::encode(entry) << "\n";
    }
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ChatHostLines, ShowsWhatThePersonSaidAndGotAndForgets) {
    ChatHarness h;
    const std::string at = "2026-12-16T10:00:00+01:00";
    // Four of the nine entries must stay hidden: the message that was never sent, the notice right
    // after it saying so, the text Velmor wrote for a card, and the empty one. That leaves five,
    // in file order.
    writeKept(
        h.chat->chatFolder() + "/kept/chat-1.jsonl",
        {
            {{"at", at}, {"who", "person"}, {"text", "first"}, {"id", "a1"}, {"origin", "typed"}},
            {{"at", at}, {"who", "agent"}, {"text", "answer"}, {"session", "s1"}, {"id", "a2"}},
            {{"at", at}, {"who", "person"}, {"text", "never sent"}, {"id", "a3"}},
            {{"at", at},
             {"who", "agent"},
             {"text", "(Velmor did not send this message: no room)"},
             {"id", "a4"}},
            {{"at", at}, {"who", "person"}, {"text", "(Velmor, for the person's card) go on"}, {"id", "a5"}},
            {{"at", at}, {"who", "person"}, {"text", ""}, {"id", "a6"}},
            {{"at", at},
             {"who", "agent"},
             {"text", "worked"},
             {"session", "s2"},
             {"folder", "/p/app"},
             {"kind", "acting"},
             {"id", "a7"}},
            {{"at", at},
             {"who", "agent"},
             {"text", "talked"},
             {"session", "s3"},
             {"folder", "/p/app"},
             {"id", "a8"}},
            {{"at", at}, {"who", "person"}, {"text", "no id"}},
        });
    auto lines = h.chat->keptLines("chat-1");
    ASSERT_TRUE(lines);
    std::vector<std::string> texts;
    for (const auto& line : *lines) texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "answer", "worked", "talked", "no id"}));
    EXPECT_FALSE((*lines)[1].session);  // not from a working session
    EXPECT_EQ((*lines)[2].session, "s2");
    EXPECT_EQ((*lines)[2].folder, "/p/app");
    EXPECT_FALSE((*lines)[3].session);
    EXPECT_EQ((*lines)[3].folder, "/p/app");
    EXPECT_EQ((*lines)[4].id->front(), 'h');  // the hash form of a line without an id
    // A malformed conversation id gives no result at all, while a well-formed id with nothing kept
    // gives an empty list.
    EXPECT_FALSE(h.chat->keptLines("chat.1"));
    EXPECT_EQ(h.chat->keptLines("chat-none")->size(), 0u);

    const std::string file = h.chat->chatFolder() + "/kept/chat-1.jsonl";
    const std::string before = testing::slurp(file);
    // Requests that must be refused whole: 501 ids (all the same, so repeats count), an id with a
    // dash, no ids, and an id of 41 characters.
    std::vector<std::string> tooMany(501, "a1");
    for (const auto& ids : {tooMany, std::vector<std::string>{"a-1"}, std::vector<std::string>{},
                            std::vector<std::string>{std::string(41, 'a')}}) {
        EXPECT_FALSE(h.chat->forget(ChatForgetWire{"chat-1", ids}));
    }
    EXPECT_FALSE(h.chat->forget(ChatForgetWire{"chat.1", {"a1"}}));
    // A refused request leaves the kept file unchanged, byte for byte.
    EXPECT_EQ(testing::slurp(file), before);
    // An unknown id is no error: the request is accepted and reports 0.
    auto none = h.chat->forget(ChatForgetWire{"chat-1", {"zz"}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->forgotten, 0);
    // Three ids match and "zz" is passed over, so the count is 3 and not 4.
    auto three = h.chat->forget(ChatForgetWire{"chat-1", {"a1", "a2", "a7", "zz"}});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->forgotten, 3);
    EXPECT_EQ(three->line, ChatWords::forgotLine(3));
    auto record = testing::slurp(h.chat->chatFolder() + "/record/record.jsonl");
    // Only the request that removed something left a line in the record; the refused ones and the
    // one that found nothing added none.
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
    auto line = nlohmann::json::parse(record);
    EXPECT_EQ(line["event"], "forgot");
    EXPECT_EQ(line["talk"], "chat-1");
    EXPECT_EQ(line["note"].get<std::string>().rfind("3 line(s): person at " + at + ", agent at", 0), 0u);
}

TEST(ChatHostLines, ReplacedNotesStayInsideTheDataFolder) {
    ChatHarness h;
    auto data = h.dir.folder("data");
    h.dir.write("data/notes/old.md");
    h.dir.write("data/notes/new.md");
    h.dir.write("data/notes/NOTE.MD");
    h.dir.write("data/notes/plain.pdf");
    h.dir.write("elsewhere/out.md");
    std::filesystem::create_symlink(data + "/notes/old.md", data + "/notes/same.md");
    // Paths may be relative to the data folder or absolute inside it. Refused are a newer note
    // outside the folder, a link that leads back to the old note, a missing file, and a data
    // folder given as a relative path. With an empty newer name and the last field true, a note is
    // marked without a successor.
    struct Case {
        ChatReplacedWire request;
        bool marked;
    } cases[] = {
        {{data, "notes/old.md", "notes/new.md", std::nullopt}, true},
        {{data, data + "/notes/old.md", data + "/notes/new.md", std::nullopt}, true},
        {{data, "notes/old.md", h.dir / "elsewhere/out.md", std::nullopt}, false},
        {{data, "notes/old.md", "notes/NOTE.MD", std::nullopt}, false},
        {{data, "notes/old.md", "notes/same.md", std::nullopt}, false},
        {{data, "notes/old.md", "notes/missing.md", std::nullopt}, false},
        {{"data", "notes/old.md", "notes/new.md", std::nullopt}, false},
        {{data, "notes/plain.pdf", "", true}, true},
        {{data, h.dir / "elsewhere/out.md", "", true}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.chat->replaced(c.request), c.marked) << c.request.old << " -> " << c.request.newer;
    auto marks = testing::slurp(h.chat->chatFolder() + "/replaced.jsonl");
    // Three rows are accepted: the two spellings of old.md to new.md, and plain.pdf. Each adds its
    // own mark, even though the first two name the same pair.
    EXPECT_EQ(std::count(marks.begin(), marks.end(), '\n'), 3);
}

}  // namespace
}  // namespace velmor
