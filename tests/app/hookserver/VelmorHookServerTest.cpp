/*
 * Plays the relay's side of the hook socket: the tests dial it, send JSON lines and check the
 * reply or close, the board and the server's counters. Reader threads take the lines off the
 * socket, and the results reach the board when a test lets the Qt event loop run, so most checks
 * come after a wait. Requests stay open on their connection until a decision, a timeout, a later
 * event or the relay's own close ends them. Options and timers are set before the server is
 * started. The later tests turn to reader and queue limits, other processes, and who owns the
 * socket file.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "tests/app/hookserver/HookFixture.h"

#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "Velmor/core/AppLog.h"
#include "tests/support/WaitFor.h"

using namespace velmor;
using namespace velmor::test;
using Json = nlohmann::json;

namespace {

// One question with two options and no multiSelect, enough to open a question card. The lists are
// spelled Json::array because nlohmann decides between array and object from the content of a bare
// braced list.
Json askInputOne() {
    return {{"questions", Json::array({{{"question", "Q?"},
                                        {"options", Json::array({{{"label", "a"}}, {{"label", "b"}}})}}})}};
}

}  // namespace

// Four separate connections, so nothing but the accept order ties them together. The board must
// end as if the turn had been played through in sequence.
TEST_F(HookFixture, EventsReachTheBoardInAcceptOrder) {
    startHook();
    fire(msg("UserPromptSubmit", {{"prompt", "Go"}}));
    fire(msg("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/a"}}}}));
    fire(msg("PostToolUse", {{"tool_name", "Read"}}));
    fire(msg("Stop", {{"last_assistant_message", "Read the file and all is well."}}));
    ASSERT_TRUE(waitRecorded(4));
    // Finished needs Stop to be applied after the prompt and the tool events. The step count of 1
    // with done set shows that PostToolUse closed the step PreToolUse opened instead of adding a
    // second one.
    EXPECT_EQ(s().status, SessionStatus::Finished);
    EXPECT_EQ(s().activity.stepCount, 1);
    EXPECT_TRUE(s().activity.steps[0].done);
    EXPECT_TRUE(board->heard());
}

TEST_F(HookFixture, LinesSplitOverWritesOrWithoutNewlineAreRead) {
    startHook();
    int fd = dial(options.socketPath);
    // dump() writes no newline, so the first ten characters are an unfinished line and the reader
    // has to keep them until more comes.
    std::string line = msg("UserPromptSubmit", {{"prompt", "split"}}, "a").dump();
    sendRaw(fd, line.substr(0, 10));
    // Real time: a chance for the reader thread to take the first piece alone; nothing shows it did.
    QTest::qWait(30);
    // The rest of the line, its newline, and a further object in the same write. What follows the
    // newline must not spoil the prompt taken from the first line.
    sendRaw(fd, line.substr(10) + "\n{\"ignored\":true}\n");
    ::close(fd);
    fd = dial(options.socketPath);
    // Here the close ends the line: a relay that sends no newline still gets its event recorded.
    sendRaw(fd, msg("UserPromptSubmit", {{"prompt", "nl"}}, "b").dump());  // no newline, then close
    ::close(fd);
    ASSERT_TRUE(waitRecorded(2));
    EXPECT_EQ(s("a").activity.prompt, "split");
    EXPECT_EQ(s("b").activity.prompt, "nl");
}

TEST_F(HookFixture, BadMessagesConsumeTheirNumberWithoutAGap) {
    options.gap = std::chrono::milliseconds(5000);  // a hole would stall the test
    startHook();
    // This is well-formed JSON, 300 arrays inside each other and one object around them, so the
    // parser has to turn it down for its depth and not for its syntax.
    std::string deep = std::string(300, '[') + std::string(300, ']');
    // One example for each way to fail: a top-level array, a bare string, an empty line, broken
    // syntax and too deep nesting.
    for (std::string bad : {std::string("[1,2]\n"), std::string("\"text\"\n"), std::string("\n"),
                            std::string("{not json\n"), "{\"a\":" + deep + "}\n"}) {
        int fd = dial(options.socketPath);
        sendRaw(fd, bad);
        // Waiting for the close before the next dial keeps one bad line in flight at a time, and
        // shows that a bad line gets no reply.
        EXPECT_TRUE(awaitClose(fd).data.empty());
    }
    // This event is numbered after the five bad ones. It can run promptly only if each of those
    // gave up its place in the order; otherwise it would sit out the 5 s gap.
    fire(msg("SessionStart"));
    ASSERT_TRUE(waitRecorded(1));
    EXPECT_EQ(hook->stats().badMessages.load(), 5u);
}

// A line read in part names its event in the log as a sentence, an unknown event too.
TEST_F(HookFixture, ALineReadInPartIsLoggedWithItsEvent) {
    OwnLog log;
    startHook();
    const std::pair<std::string, std::string> cases[] = {
        {"Stop", "Hook: a line of the Stop event read in part: "},
        {"SomethingNew", "Hook: a line of an unknown event read in part: "},
    };
    for (const auto& [event, line] : cases) {
        // A number where cwd should be text spoils that one field while the event name stays
        // readable, which is what makes the line read in part.
        fire(msg(event, {{"cwd", 5}}));
        // The log is written on another thread, so the text is polled for and not checked straight
        // after the event.
        VELMOR_WAIT_TRUE(log.text().find(line) != std::string::npos, 30000) << log.text();
    }
    // An unknown event is described in words; the log must not show a name such as "Other" in its
    // place.
    EXPECT_EQ(log.text().find("Hook: a Other"), std::string::npos);
}

TEST_F(HookFixture, SessionsOfTheRunnerAreNeitherQueuedNorRecorded) {
    startHook();
    // This term_program value marks a session as the runner's. It is put into all three messages
    // below, since each arrives on its own connection and has to be recognised alone.
    Json runner = {{"term_program", "velmor-runner"}};
    fire(msg("UserPromptSubmit", runner, "hosted"));
    int perm = request(permission("Bash", {{"command", "ls"}}, "hosted", runner));
    Json ask = msg(
        "PreToolUse",
        {{"velmor_kind", "ask_user_question"},
         {"term_program", "velmor-runner"},
         {"tool_name", "AskUserQuestion"},
         {"tool_input",
          {{"questions", Json::array({{{"question", "Q?"},
                                       {"options", Json::array({{{"label", "a"}}, {{"label", "b"}}})}}})}}}},
        "hosted");
    int q = request(ask);
    // Both requests are closed without a byte, the same as when a request is sent back to be asked
    // in the terminal.
    Received pr = awaitClose(perm), qr = awaitClose(q);
    EXPECT_TRUE(pr.closed && pr.data.empty());
    EXPECT_TRUE(qr.closed && qr.data.empty());
    // An ordinary session sent last acts as a marker: once it is on the board, the earlier
    // "hosted" messages have been dealt with, so the absence checks below are not merely early.
    fire(msg("SessionStart", {}, "mine"));
    VELMOR_WAIT_TRUE(board->sessions().count("mine") == 1, 3000);
    EXPECT_EQ(board->sessions().count("hosted"), 0u);
    EXPECT_FALSE(board->approval());
    EXPECT_FALSE(board->question());
}

// A command the card shows with marks (a braille blank, a fullwidth "#") is not what it seems, so
// it is never saved for good: the card offers no Always, and an Always for it is not sent.
TEST_F(HookFixture, AMarkedCommandIsNeverAllowedForGood) {
    startHook();
    Json suggestions = Json::array({{{"type", "addRules"},
                                     {"destination", "localSettings"},
                                     {"rules", Json::array({{{"toolName", "Bash"}}})}}});
    // The third command also holds a non-ASCII letter, but an ordinary one. It shows that the rule
    // is about misleading characters and not about everything outside ASCII.
    const std::string commands[] = {"ls -la\xe2\xa0\x80# ; echo t > f", "ls -la \xef\xbc\x83 ; echo t > f",
                                    "git commit -m \"ajout\xc3\xa9\""};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // rfind with position 0 looks at the start of the string alone: it gives 0 for the git
        // command, so marked is false, and npos for the two ls commands, so marked is true.
        const bool marked = command.rfind("git", 0) != 0;
        int fd = request(
            permission("Bash", {{"command", command}}, "s1", {{"permission_suggestions", suggestions}}));
        VELMOR_WAIT_TRUE(board->approval().has_value(), 3000);
        EXPECT_EQ(board->approval()->always.has_value(), !marked);
        // The id is copied because the card it belongs to can be gone after the first decide(),
        // while a marked command needs the same id a second time.
        const std::string id = board->approval()->id;
        hook->decide(HookAnswer::Always, id);
        if (marked) {
            // The refused Always has to leave the request open and on the card, so that a plain
            // Allow can still answer it.
            ASSERT_TRUE(board->approval().has_value()) << "the Always was taken";
            hook->decide(HookAnswer::Allow, id);
        }
        EXPECT_EQ(awaitClose(fd).data,
                  marked ? "{\"permissionDecision\":\"allow\"}\n" : "{\"permissionDecision\":\"always\"}\n");
        // The card must be empty before the next round; otherwise that round's wait could be met
        // by this command's card.
        VELMOR_WAIT_TRUE(!board->approval().has_value(), 3000);
    }
}

TEST_F(HookFixture, PermissionQueueAnswersTheHeadAndRefusesASixth) {
    startHook();
    std::vector<int> fds;
    // All six come from one session and differ only in the echoed number, so the card's detail
    // tells which request is at the head.
    for (int i = 0; i < 6; ++i) {
        Json suggestions = Json::array({{{"type", "addRules"},
                                         {"destination", "session"},
                                         {"rules", Json::array({{{"toolName", "Bash"}}})}}});
        fds.push_back(request(permission("Bash", {{"command", "echo " + std::to_string(i)}}, "s1",
                                         {{"permission_suggestions", suggestions}})));
    }
    Received sixth = awaitClose(fds[5]);
    EXPECT_TRUE(sixth.closed);
    EXPECT_TRUE(sixth.data.empty());
    // waiting counts the request on the card too: six were sent, one was turned away, and 5 is the
    // head plus four behind it.
    VELMOR_WAIT_TRUE(board->approval() && board->approval()->waiting == 5, 3000);
    // The sixth asks in its terminal, and the card says that one more waits there.
    EXPECT_EQ(board->approval()->inTerminal, 1);
    EXPECT_TRUE(s().asksInTerminal);
    EXPECT_EQ(board->approval()->detail, "echo 0");
    // The text is put together from the suggestion: toolName gives "Bash" and the destination
    // "session" gives "until this session ends".
    EXPECT_EQ(board->approval()->always, "allow Bash, until this session ends");
    EXPECT_EQ(board->approval()->folder, "proj");
    EXPECT_EQ(s().status, SessionStatus::Waiting);
    // The request that went to the terminal is not part of this count, which covers the five the
    // card can answer.
    EXPECT_EQ(board->needsCount(), 5);

    hook->decide(HookAnswer::Allow, board->approval()->id);
    Received first = awaitClose(fds[0]);
    EXPECT_EQ(first.data, "{\"permissionDecision\":\"allow\"}\n");
    EXPECT_EQ(board->approval()->waiting, 4);
    EXPECT_EQ(board->approval()->detail, "echo 1");

    const std::string second = board->approval()->id;
    // A decision carries the id of the card it was made for. An id from further back in the queue
    // must change nothing, so a late click cannot answer a request the user was not looking at.
    hook->decide(HookAnswer::Deny, hook->approvals().entries()[1].id);  // not the head: ignored
    EXPECT_EQ(board->approval()->id, second);
    hook->decide(HookAnswer::Always, second);
    EXPECT_EQ(awaitClose(fds[1]).data, "{\"permissionDecision\":\"always\"}\n");
    hook->decide(HookAnswer::Deny, board->approval()->id);
    EXPECT_EQ(awaitClose(fds[2]).data, "{\"permissionDecision\":\"deny\"}\n");
    // Terminal is an answer without data: the connection is just closed, and the question is then
    // asked in the terminal.
    hook->decide(HookAnswer::Terminal, board->approval()->id);
    Received term = awaitClose(fds[3]);
    EXPECT_TRUE(term.closed && term.data.empty());
    EXPECT_EQ(s().status, SessionStatus::Waiting);  // one still waits
    hook->decide(HookAnswer::Allow, board->approval()->id);
    awaitClose(fds[4]);
    EXPECT_FALSE(board->approval());
    // The sixth still waits in the terminal until the session moves on.
    EXPECT_EQ(s().status, SessionStatus::Waiting);
    EXPECT_EQ(s().resultLine(), "Waits for your answer in its terminal");
    // The command is that of the sixth request. Its tool having run shows that the terminal prompt
    // was answered, so the session stops counting as waiting.
    fire(msg("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "echo 5"}}}}));
    VELMOR_WAIT_TRUE(s().status == SessionStatus::Working, 3000);
    EXPECT_EQ(board->askingInTerminal(), 0);
    // Queued and ended requests have to balance once the queue is empty, whichever way each one
    // ended.
    EXPECT_EQ(hook->stats().queued.load(), hook->stats().requestsEnded.load());
}

TEST_F(HookFixture, ARelayThatGoesAwayMovesTheCardOnWithANote) {
    startHook();
    fire(msg("SessionStart", {{"term_program", "kitty"}}));
    ASSERT_TRUE(waitRecorded(1));
    int a = request(permission("Bash", {{"command", "one"}}, "s1", {{"term_program", "kitty"}}));
    // This session sends no term_program, so the note after its close falls back to "the terminal"
    // where the first one gives the terminal's name.
    int b = request(permission("Bash", {{"command", "two"}}, "other"));
    VELMOR_WAIT_TRUE(board->approval() && board->approval()->waiting == 2, 3000);
    EXPECT_EQ(board->approval()->host->name, "kitty");
    ::close(a);  // Claude Code answered in the terminal and ended the hook
    VELMOR_WAIT_TRUE(board->approval()->waiting == 1, 3000);
    EXPECT_EQ(board->note(), "Answered in kitty.");
    EXPECT_EQ(board->approval()->detail, "two");
    ::close(b);
    VELMOR_WAIT_TRUE(!board->approval(), 3000);
    EXPECT_EQ(board->note(), "Answered in the terminal.");
}

TEST_F(HookFixture, LaterEventsOfTheSessionSettleItsRequests) {
    startHook();
    Json input = {{"command", "make"}, {"description", "Build"}};
    // Three requests that differ in one respect each: "other" has the same session but another
    // command, "elsewhere" the same command but another session. The PostToolUse below may settle
    // the first alone.
    int same = request(permission("Bash", input));
    int other = request(permission("Bash", {{"command", "make test"}}));
    int elsewhere = request(permission("Bash", input, "s2"));
    VELMOR_WAIT_TRUE(board->approval() && board->approval()->waiting == 3, 3000);
    // The same call, keys in another order, has run.
    int fd = dial(options.socketPath);
    // Written by hand because nlohmann::json sorts object keys when it dumps, so a message built
    // with msg() could not put "description" before "command".
    sendRaw(fd,
            "{\"tool_input\":{\"description\":\"Build\",\"command\":\"make\"},\"tool_name\":\"Bash\","
            "\"hook_event_name\":\"PostToolUse\",\"session_id\":\"s1\",\"cwd\":\"/w/proj\"}\n");
    ::close(fd);
    Received r = awaitClose(same);
    EXPECT_TRUE(r.closed && r.data.empty());
    EXPECT_EQ(board->approval()->waiting, 2);
    EXPECT_EQ(s().status, SessionStatus::Waiting);  // still one request of s1
    // Stop ends the turn, and with it whatever s1 still had open, although no tool call matched
    // it. The request of s2 stays.
    fire(msg("Stop"));
    EXPECT_TRUE(awaitClose(other).data.empty());
    EXPECT_EQ(board->approval()->waiting, 1);
    EXPECT_EQ(board->approval()->sessionId, "s2");
    EXPECT_EQ(s().status, SessionStatus::Finished);
    ::close(elsewhere);
}

TEST_F(HookFixture, RequestsAndQuestionsTimeOutFromAccept) {
    // The waits run on the test's timers, which advance() moves in seconds: 0.45 stands for 450
    // ms. The time before the line arrives is real, though.
    options.timers = &timers;
    options.permissionWait = std::chrono::milliseconds(600);
    options.questionWait = std::chrono::milliseconds(700);
    startHook();
    int fd = dial(options.socketPath);
    // Real time: a slow relay. Its wait is counted on the steady clock from the accept.
    QTest::qWait(300);
    sendLine(fd, permission("Bash", {{"command", "slow"}}));
    VELMOR_WAIT_TRUE(board->approval().has_value(), 3000);
    Received open;
    // Looks at the connection before the time is moved, to show that the request is still open and
    // that the close below comes from the timeout.
    pump(fd, open);
    EXPECT_FALSE(open.closed);
    // About 300 ms of the wait are left, however slow the machine; from arrival 600 would be. The
    // server's accept can come a little after the dial returns, so the check sits between the two.
    timers.advance(0.45);
    Received r = awaitClose(fd);
    EXPECT_TRUE(r.closed && r.data.empty());
    EXPECT_FALSE(board->approval());
    EXPECT_EQ(board->note(), "Still waiting in the terminal.");
    // Claude Code asks in the terminal now, and the row says so rather than "Thinking".
    EXPECT_EQ(s().status, SessionStatus::Waiting);
    EXPECT_EQ(s().resultLine(), "Waits for your answer in its terminal");
    fire(msg("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", "slow"}}}}));
    VELMOR_WAIT_TRUE(!s().asksInTerminal, 3000);
    EXPECT_EQ(s().status, SessionStatus::Working);

    Json ask = msg(
        "PreToolUse",
        {{"velmor_kind", "ask_user_question"},
         {"tool_name", "AskUserQuestion"},
         {"tool_input",
          {{"questions", Json::array({{{"question", "Q?"},
                                       {"options", Json::array({{{"label", "a"}}, {{"label", "b"}}})}}})}}}});
    int q = request(ask);
    VELMOR_WAIT_TRUE(board->question().has_value(), 3000);
    // The full 700 ms. Since the wait counts from the accept, no more than that can be left when
    // the question appears.
    timers.advance(0.7);
    Received qr = awaitClose(q);
    EXPECT_TRUE(qr.closed && qr.data.empty());
    EXPECT_FALSE(board->question());
    EXPECT_EQ(board->note(), "Claude Code is asking in its terminal now.");
    EXPECT_EQ(s().status, SessionStatus::Waiting);
    EXPECT_TRUE(s().asksInTerminal);
}

// The relay's last line says why it stopped waiting; the card's note and the row follow it.
TEST_F(HookFixture, ARelayThatStopsWaitingSaysWhereTheQuestionWent) {
    startHook();
    struct Case {
        const char* name;
        // Chooses what is sent: true for a question, false for a permission request. Both have to
        // follow the same rules when their relay leaves.
        bool question;
        std::string lastLine;  // empty: a plain close
        std::string note;
        SessionStatus status;
        bool ended;
        // Whether the session is expected to be asking in its terminal afterwards; it also gives
        // the expected askingInTerminal() count, 1 or 0.
        bool inTerminal;
        // The last line comes in the same write as the request: the session ended before it was sent.
        bool withRequest = false;
    };
    // The reason counts only when it is one the server knows: the number 7 as velmor_end is
    // treated exactly like a plain close.
    const Case cases[] = {
        {"request, session gone", false, "{\"velmor_end\":\"session_ended\"}\n",
         "This session ended before your answer.", SessionStatus::Ended, true, false},
        {"request, relay gave up", false, "{\"velmor_end\":\"gave_up\"}\n",
         "Claude Code is asking in its terminal now.", SessionStatus::Waiting, false, true},
        {"request, plain close", false, "", "Answered in the terminal.", SessionStatus::Working, false,
         false},
        {"request, a line of something else", false, "{\"velmor_end\":7}\n", "Answered in the terminal.",
         SessionStatus::Working, false, false},
        {"question, session gone", true, "{\"velmor_end\":\"session_ended\"}\n",
         "This session ended before your answer.", SessionStatus::Ended, true, false},
        {"question, relay gave up", true, "{\"velmor_end\":\"gave_up\"}\n",
         "Claude Code is asking in its terminal now.", SessionStatus::Waiting, false, true},
        {"request, session gone before it was sent", false, "{\"velmor_end\":\"session_ended\"}\n",
         "This session ended before your answer.", SessionStatus::Ended, true, false, true},
        {"question, session gone before it was sent", true, "{\"velmor_end\":\"session_ended\"}\n",
         "This session ended before your answer.", SessionStatus::Ended, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A session of its own for each case, "gone0", "gone1" and so on, because an ended session
        // stays ended and would spoil the next case.
        const std::string id = "gone" + std::to_string(n++);
        fire(msg("SessionStart", {}, id));
        VELMOR_WAIT_TRUE(board->sessions().count(id) == 1, 3000);
        const Json ask = msg("PreToolUse",
                             {{"velmor_kind", "ask_user_question"},
                              {"tool_name", "AskUserQuestion"},
                              {"tool_input", askInputOne()}},
                             id);
        const Json asked = c.question ? ask : permission("Bash", {{"command", "make"}}, id);
        if (c.withRequest) {
            const int fd = dial(options.socketPath);
            ASSERT_GE(fd, 0);
            sendRaw(fd, asked.dump() + "\n" + c.lastLine);
            ::close(fd);
            // Either outcome ends the wait. Had the server taken this for a plain close, the note
            // would say so, and the checks below would fail at once instead of after a timeout.
            VELMOR_WAIT_TRUE(s(id).ended || board->note() == "Answered in the terminal.", 3000);
        } else {
            // The card has to be up before the last line is sent, so that these cases cover a
            // request already shown, unlike the single write above.
            const int fd = request(asked);
            if (c.question)
                VELMOR_WAIT_TRUE(board->question().has_value(), 3000);
            else
                VELMOR_WAIT_TRUE(board->approval().has_value(), 3000);
            if (!c.lastLine.empty()) sendRaw(fd, c.lastLine);
            ::close(fd);
        }
        VELMOR_WAIT_TRUE(!board->approval() && !board->question(), 3000);
        EXPECT_EQ(board->note(), c.note);
        EXPECT_EQ(s(id).status, c.status);
        EXPECT_EQ(s(id).ended, c.ended);
        EXPECT_EQ(s(id).asksInTerminal, c.inTerminal);
        // One at most, because the Stop at the end of each round clears the session before the
        // next case starts.
        EXPECT_EQ(board->askingInTerminal(), c.inTerminal ? 1 : 0);
        // The session's next step shows the terminal was answered; an ended one stays ended.
        fire(msg("Stop", {{"last_assistant_message", "Done."}}, id));
        VELMOR_WAIT_TRUE(!s(id).asksInTerminal, 3000);
        EXPECT_EQ(board->askingInTerminal(), 0);
        if (c.ended) {
            EXPECT_TRUE(s(id).ended);
        }
    }
}

namespace {

// Two questions, so answers must be matched by position. The first leaves multiSelect out and
// takes one choice; the second takes its mode from multi.
Json askInput(bool multi) {
    return {{"questions", Json::array({{{"question", "Which one?"},
                                        {"options", Json::array({{{"label", "Red"}}, {{"label", "Blue"}}})}},
                                       {{"question", "Which paths?"},
                                        {"multiSelect", multi},
                                        {"options", Json::array({{{"label", "/a"}}, {{"label", "/b"}}})}}})}};
}

}  // namespace

TEST_F(HookFixture, QuestionsAreAnsweredReplacedOrClosed) {
    startHook();
    Json ask = msg("PreToolUse", {{"velmor_kind", "ask_user_question"},
                                  {"tool_name", "AskUserQuestion"},
                                  {"tool_input", askInput(true)}});
    // A malformed input is closed at once.
    Json bad = ask;
    bad["tool_input"] = {{"questions", Json::array()}};
    EXPECT_TRUE(awaitClose(request(bad)).data.empty());

    int first = request(ask);
    VELMOR_WAIT_TRUE(board->question().has_value(), 3000);
    EXPECT_EQ(board->question()->folder, "proj");
    EXPECT_EQ(s().status, SessionStatus::Waiting);
    // A newer question replaces it, even one sent with the permission event name.
    Json newer = ask;
    // velmor_kind decides that this is a question, not the event name, so no approval card may
    // appear for it.
    newer["hook_event_name"] = "PermissionRequest";
    newer["session_id"] = "s2";
    int second = request(newer);
    EXPECT_TRUE(awaitClose(first).data.empty());
    VELMOR_WAIT_TRUE(board->question() && board->question()->sessionId == "s2", 3000);
    EXPECT_FALSE(board->approval());
    // Its question was replaced and nothing else of s1 is open, so the session goes back from
    // Waiting to Working.
    EXPECT_EQ(s("s1").status, SessionStatus::Working);

    // Two labels are given for the single-choice question and just the first, "Blue", is sent. The
    // multiple-choice one is sent as an array even with one label, ["/b"].
    hook->answer({{"Blue", "Red"}, {"/b"}});
    Received r = awaitClose(second);
    ASSERT_FALSE(r.data.empty());
    EXPECT_EQ(r.data.back(), '\n');
    Json reply = Json::parse(r.data);
    EXPECT_EQ(reply, (Json{{"permissionDecision", "answer"},
                           {"answers", {{"Which one?", "Blue"}, {"Which paths?", Json::array({"/b"})}}}}));
    EXPECT_NE(r.data.find("\"/b\""), std::string::npos);  // the solidus stays unescaped
    EXPECT_FALSE(board->question());

    int third = request(ask);
    VELMOR_WAIT_TRUE(board->question().has_value(), 3000);
    // A new prompt in the session shows that the user moved on, so the open question is closed
    // without a reply.
    fire(msg("UserPromptSubmit", {{"prompt", "never mind"}}));
    EXPECT_TRUE(awaitClose(third).data.empty());
    EXPECT_FALSE(board->question());
    EXPECT_EQ(hook->stats().questionsOpened.load(), hook->stats().questionsEnded.load());
}

TEST_F(HookFixture, ReadersAreCappedAndTheExcessIsClosedWithoutANumber) {
    options.maxReaders = 2;
    options.readDeadline = std::chrono::milliseconds(400);
    startHook();
    int silent1 = dial(options.socketPath), silent2 = dial(options.socketPath);
    // Both readers must be taken before the third dial, or it could get one of the two places
    // itself. The dial also has to come within the 400 ms read deadline, after which places free
    // up.
    VELMOR_WAIT_TRUE(hook->stats().accepted.load() == 2, 3000);
    int third = dial(options.socketPath);
    Received r = awaitClose(third, 1000);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(hook->stats().refusedBusy.load(), 1u);
    // Still 2: the refused connection was not accepted into the order, so it leaves no hole for
    // later events to wait on.
    EXPECT_EQ(hook->stats().accepted.load(), 2u);
    hook->waitForReaders();  // the silent ones time out; numbers 0 and 1 become no-ops
    fire(msg("SessionStart"));
    ASSERT_TRUE(waitRecorded(1));
    ::close(silent1);
    ::close(silent2);
}

namespace {

// A relay in a process of its own: sends its line and waits for the reply or the close. Only
// system calls after the fork, as the test process runs threads.
pid_t relayProcess(const std::string& path, const std::string& line) {
    // The parent returns at once with the child's pid. Both strings were built before the fork, so
    // the child allocates nothing; another thread may have held the allocator's lock at that
    // moment.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, and the zeroed struct supplies the end of
    // the string.
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    // _exit skips the exit handlers and stream buffers copied from the test process. The codes
    // tell the failures apart: 2 for connect, 3 for send.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) ::_exit(3);
    char buf[256];
    // Holds the connection open, dropping what is received, until the server closes it; a relay
    // that left sooner would take its request off the queue.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::_exit(0);
}

// Ends the relay processes a test started, whatever its outcome.
struct Relays {
    std::vector<pid_t> pids;
    ~Relays() {
        // The kill comes first because a relay may still sit in recv, and waitpid without flags
        // would block until it ended. waitpid then reaps the child.
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

// One process holding silent connections and forged requests cannot crowd out the relays of the
// real sessions: it gets only its own share of the readers and of the queue.
TEST_F(HookFixture, OneProcessCannotCrowdOutTheOthers) {
    options.maxReadersPerPeer = 4;
    options.maxQueuedPerPeer = 2;
    // Longer than the 10 s wait for the first real relay, so that relay cannot succeed just
    // because the silent connections ran into their deadline.
    options.readDeadline = std::chrono::milliseconds(20000);
    startHook();
    Relays relays;
    auto queuedFrom = [&](const std::string& session) { return hook->approvals().hasEntries(session); };

    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) silent.push_back(dial(options.socketPath));
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] { return hook->stats().accepted.load() + hook->stats().refusedCrowding.load() == 40; }));
    // Of the 40 silent connections 4 fill this process's share and 36 are refused for crowding.
    // None is refused as busy, so the server still has readers for others.
    EXPECT_EQ(hook->stats().accepted.load(), 4u);
    EXPECT_EQ(hook->stats().refusedBusy.load(), 0u);
    relays.pids.push_back(
        relayProcess(options.socketPath, permission("Bash", {{"command", "ls"}}, "real-1").dump() + "\n"));
    EXPECT_TRUE(::velmor::test::waitFor([&] { return queuedFrom("real-1"); }, 10000))
        << "a real session's request was crowded out";
    for (int fd : silent) ::close(fd);
    hook->waitForReaders();

    std::vector<int> forged;
    for (int i = 0; i < 5; ++i) {
        const auto before = hook->stats().permissionsSeen.load();
        forged.push_back(request(permission("Bash", {{"command", "true"}}, "forged-" + std::to_string(i))));
        // One at a time, so that the limit met here is the one on queued requests and not the one
        // of four readers.
        VELMOR_WAIT_TRUE(hook->stats().permissionsSeen.load() == before + 1, 3000);
    }
    EXPECT_EQ(hook->approvals().size(), 3u);  // the real one and two forged
    relays.pids.push_back(
        relayProcess(options.socketPath, permission("Bash", {{"command", "ls"}}, "real-2").dump() + "\n"));
    EXPECT_TRUE(::velmor::test::waitFor([&] { return queuedFrom("real-2"); }, 10000))
        << "a real session's request was crowded out";
    for (int fd : forged) ::close(fd);
}

// A process that sends again as soon as the server closed its last connection holds no connection
// then: its share must not still count the one just read.
TEST_F(HookFixture, AClosedConnectionNoLongerCountsAgainstItsProcess) {
    // With a share of one, a single connection still counted after its close would get the next
    // one refused.
    options.maxReadersPerPeer = 1;
    startHook();
    constexpr int kEvents = 300;
    for (int i = 0; i < kEvents; ++i) {
        int fd = dial(options.socketPath);
        ASSERT_GE(fd, 0);
        sendLine(fd, msg("UserPromptSubmit", {{"prompt", "p" + std::to_string(i)}}));
        ::shutdown(fd, SHUT_WR);
        char buf[64];
        // Returns when the server closes its end, and the next dial follows at once. The server
        // therefore has to give the place back before it closes, not after.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
    EXPECT_EQ(hook->stats().refusedCrowding.load(), 0u);
    EXPECT_TRUE(waitRecorded(kEvents));
}

TEST_F(HookFixture, QuitRemovesOnlyTheSocketThisProcessBound) {
    startHook();
    struct stat st {};
    ASSERT_EQ(::lstat(options.socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Read and write for the owner alone, so other users' processes cannot connect.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another copy took the path over.
    ::unlink(options.socketPath.c_str());
    int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, options.socketPath.c_str(), sizeof addr.sun_path - 1);
    // Binding makes a new socket file at the same path. The path alone no longer tells whose file
    // it is, and removeSocketIfOurs() must leave this one in place.
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    hook->removeSocketIfOurs();
    EXPECT_EQ(::lstat(options.socketPath.c_str(), &st), 0);
    ::close(other);
    ::unlink(options.socketPath.c_str());

    // The other half of the rule: a fresh server that bound the path itself does remove the file.
    hook.reset();
    startHook();
    hook->removeSocketIfOurs();
    EXPECT_NE(::lstat(options.socketPath.c_str(), &st), 0);
}

TEST_F(HookFixture, ASecondCopyWaitsForTheFirstToGo) {
    startHook();
    VelmorHook::Options o = options;
    // Probing every 100 ms leaves room for about twenty tries within the 2 s allowed for the
    // takeover below.
    o.probeInterval = std::chrono::milliseconds(100);
    OwnLog log;
    VelmorHook second(*board, o);
    second.start();
    // The log line shows that the second copy has found the first one alive, so the listening()
    // check that follows is not just too early.
    VELMOR_WAIT_TRUE(log.text().find("Hook: another Velmor is listening on ") != std::string::npos, 30000);
    EXPECT_FALSE(second.listening());
    hook->stop();  // the first copy quits and leaves a stale file behind
    VELMOR_WAIT_TRUE(second.listening(), 2000);
    int fd = dial(options.socketPath);
    sendLine(fd, msg("SessionStart", {}, "via-second"));
    ::close(fd);
    VELMOR_WAIT_TRUE(board->sessions().count("via-second") == 1, 3000);
    second.stop();
}

TEST_F(HookFixture, TooLongSocketPathNeverListens) {
    // sun_path holds 108 bytes on Linux, so the 120 characters of the name are too many whatever
    // the length of root.
    options.socketPath = root + "/" + std::string(120, 'x') + ".sock";
    OwnLog log;
    hook = std::make_unique<VelmorHook>(*board, options);
    hook->start();
    VELMOR_WAIT_TRUE(log.text().find("Hook: socket path too long") != std::string::npos, 30000);
    EXPECT_FALSE(hook->listening());
}

// A socket that cannot be bound says so with the error number.
TEST_F(HookFixture, ABindFailureLogsItsErrorNumber) {
    OwnLog log;
    // The parent folder does not exist, so bind fails with ENOENT, the number looked for in the
    // log.
    options.socketPath = root + "/no-such-folder/velmor.sock";
    hook = std::make_unique<VelmorHook>(*board, options);
    hook->start();
    // Waits for any hook line and not for the exact text, so a wrong message fails below with the
    // log printed instead of running into the timeout.
    VELMOR_WAIT_TRUE(log.text().find("Hook: ") != std::string::npos, 30000);
    hook.reset();
    EXPECT_NE(log.text().find("Hook: bind failed (" + std::to_string(ENOENT) + ")\n"), std::string::npos)
        << log.text();
}
