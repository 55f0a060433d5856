/*
 * Checks how a list of board sessions turns into the rows, button labels and lines of the sessions
 * page, and when a session can be resumed from a terminal. The page test builds models with
 * SessionsPageModel::of() and asks them for the chosen row and the texts. The SessionGo tests take
 * a session from session(), change its folder, config folder or host, and check the command or the
 * way that results.
 */
#include <gtest/gtest.h>

#include "Velmor/sessions/SessionGo.h"
#include "Velmor/sessions/SessionsPageModel.h"

namespace velmor {
namespace {

// Has to be a well-formed UUID, since resumeCommand() gives nothing for an id such as
// "not-a-uuid".
constexpr const char* kUuid = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2f";

BoardSession session(std::string id, bool ended = false) {
    BoardSession s = BoardSession::make(std::move(id), "/home/ann/code/app", BoardTime{});
    s.ended = ended;
    return s;
}

TEST(SessionsPageModel, EndedSessionsAndChoice) {
    const std::vector<BoardSession> ordered = {session("a"), session("b", true), session("c"),
                                               session("d", true)};
    const SessionsPageModel hidden = SessionsPageModel::of(ordered, false);
    ASSERT_EQ(hidden.rows.size(), 2u);
    // Hidden sessions are still counted, because the button has to say how many there are.
    EXPECT_EQ(hidden.ended, 2);
    EXPECT_EQ(hidden.endedButton(false), "Show 2 that ended");
    EXPECT_EQ(hidden.endedButton(true), "Hide the ones that ended");
    EXPECT_EQ(hidden.selected(std::nullopt)->session.id, "a");
    EXPECT_EQ(hidden.selected("c")->session.id, "c");
    // A chosen session that is not listed shows the first row in its place.
    EXPECT_EQ(hidden.selected("b")->session.id, "a");
    EXPECT_EQ(SessionsPageModel::of(ordered, true).rows.size(), 4u);
    EXPECT_EQ(SessionsPageModel::of({session("x", true)}, false).endedButton(false), "Show 1 that ended");
    EXPECT_EQ(SessionsPageModel::of({}, false).selected(std::nullopt), nullptr);
    EXPECT_EQ(SessionsPageModel::of({}, false).endedButton(false), "");

    EXPECT_EQ(SessionsPageModel::emptyLine(false, false), "No Claude Code session has reached Velmor yet.");
    EXPECT_EQ(SessionsPageModel::emptyLine(true, false), "No session open now.");
    EXPECT_EQ(SessionsPageModel::emptyLine(false, true), "No session open now.");
    EXPECT_EQ(SessionsPageModel::subtitle(0), "Claude Code on this computer");
    EXPECT_EQ(SessionsPageModel::subtitle(3), "3 open on this computer");
}

TEST(SessionGo, ResumeCommandIsQuotedOrRefused) {
    BoardSession s = session(kUuid);
    s.cwd = "/home/ann/it's here";
    EXPECT_EQ(SessionGo::resumeCommand(s),
              "cd '/home/ann/it'\\''s here' && claude --resume " + std::string(kUuid));
    // The assignment stands after the && and right before claude, so the shell sets the variable
    // for that one command.
    s.configDir = "/home/ann/.claude-work";
    EXPECT_EQ(SessionGo::resumeCommand(s),
              "cd '/home/ann/it'\\''s here' && CLAUDE_CONFIG_DIR='/home/ann/.claude-work' "
              "claude --resume " +
                  std::string(kUuid));
    struct Case {
        const char* id;
        const char* cwd;
        std::optional<std::string> config;
    };
    // Each entry breaks one rule and is otherwise valid: the id must be a UUID, the folder
    // absolute, not empty and without a line break, and the config folder free of control
    // characters such as escape.
    const Case refused[] = {
        {"not-a-uuid", "/home/ann", std::nullopt},
        {kUuid, "relative/folder", std::nullopt},
        {kUuid, "", std::nullopt},
        {kUuid, "/home/ann\n rm -rf ~", std::nullopt},
        {kUuid, "/home/ann", std::string("/x\x1b[2J")},
    };
    for (const Case& c : refused) {
        BoardSession r = session(c.id);
        r.cwd = c.cwd;
        r.configDir = c.config;
        EXPECT_EQ(SessionGo::resumeCommand(r), std::nullopt) << c.cwd;
        EXPECT_EQ(SessionGo::wayFor(r), SessionGo::Way::None) << c.cwd;
    }
}

TEST(SessionGo, ABackgroundJobIsNotAWindowOfThisDesktop) {
    BoardSession bg = session(kUuid);
    // The id and folder are valid here, so the background host alone must not stop the session
    // from being resumable.
    bg.host = ClaudeHost::background("0a0b0c0d");
    EXPECT_EQ(SessionGo::wayFor(bg), SessionGo::Way::Resume);
}

}  // namespace
}  // namespace velmor
