/*
 * Checks how the chat host starts background work: the limits given to the session it opens, the
 * refusals that come back instead of a session, and the rule for which folders may be worked in. A
 * launch goes through startWork(), which yields either a session or an error. The harness records
 * what was opened, so the tests can read the spec and then follow the session until it is stopped
 * and gone from the guard's book.
 */
#include <gtest/gtest.h>

#include "tests/helper/chat/ChatHostHarness.h"
#include "velmor_helper/chat/ChatWords.h"

namespace velmor {
namespace {

using namespace chattest;

// Runs the coroutine on the harness's io context and blocks the calling thread until it has a
// result.
HelperChatHost::WorkStarted start(ChatHarness& h, const HelperChatHost::WorkLaunch& launch) {
    return asio::co_spawn(h.io, h.chat->startWork(launch), asio::use_future).get();
}

// Gives the error's text, or an empty string when a session was opened, so it can also serve as
// the message of a failed assertion.
std::string failure(const HelperChatHost::WorkStarted& started) {
    const auto* error = std::get_if<AgentSeamError>(&started);
    return error ? error->text() : "";
}

TEST(WorkSession, OpensAnActingSessionThatSeesOnlyItsOwnPiece) {
    ChatHarness h;
    auto project = h.dir.folder("projects/app");
    // The launch is for piece a; b stands for another piece beside it, which the session must not
    // see.
    const std::string pieces = h.home + "/Velmor Scratch/Background work";
    auto own = h.dir.folder("home/Velmor Scratch/Background work/a");
    h.dir.folder("home/Velmor Scratch/Background work/b");
    h.dir.folder("home/Velmor Scratch/home");
    HelperChatHost::WorkLaunch launch{"a",
                                      project,
                                      own,
                                      {h.dir / "secret"},
                                      "home",
                                      std::string("opus"),
                                      std::chrono::milliseconds(10800000)};
    auto started = start(h, launch);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AgentSession>>(started)) << failure(started);
    auto opened = h.opened();
    ASSERT_EQ(opened.size(), 1u);
    const auto& spec = opened[0].spec;
    // Looks for the exact path in the list. A folder that is covered only by a closed parent does
    // not count as closed here.
    auto closed = [&](const std::string& path) {
        return std::find(spec.edges.denyRead.begin(), spec.edges.denyRead.end(), path) !=
               spec.edges.denyRead.end();
    };
    EXPECT_EQ(spec.kind, SessionSpec::Kind::acting);
    EXPECT_EQ(spec.folder, project);
    EXPECT_EQ(spec.edges.writeRoots, (std::vector<std::string>{project, own}));
    EXPECT_EQ(spec.edges.denyRead, spec.edges.denyWrite);
    EXPECT_TRUE(closed(pieces + "/b"));
    EXPECT_FALSE(closed(pieces + "/a"));
    // The parent must not be listed: closing it would close the session's own piece a as well. The
    // other pieces are therefore closed one by one.
    EXPECT_FALSE(closed(pieces));
    EXPECT_TRUE(closed(h.home + "/Velmor Scratch/home"));
    EXPECT_TRUE(closed(h.dir / "secret"));
    // Closed although the launch did not name it; "secret" above comes from the launch's own list.
    EXPECT_TRUE(closed(h.home + "/.ssh"));
    // 10800000 milliseconds are 3 hours, passed on unchanged from the launch.
    EXPECT_EQ(spec.brake.timeLimit, std::chrono::milliseconds(10800000));
    EXPECT_FALSE(spec.brake.maxCostUSD);
    EXPECT_EQ(spec.model, "opus");
    EXPECT_FALSE(spec.handsTool || spec.webSearch || spec.door);
    EXPECT_TRUE(spec.guardHookup);
    EXPECT_TRUE(h.book->isOpen(opened[0].id));

    auto session = std::get<std::shared_ptr<AgentSession>>(started);
    asio::co_spawn(h.io, session->stop(), asio::use_future).get();
    ASSERT_TRUE(h.waitFor([&] { return h.chat->liveSessions() == 0; }));
    // Stopping the session also closes its entry in the guard's book.
    EXPECT_FALSE(h.book->isOpen(opened[0].id));
}

TEST(WorkSession, RefusalsBeforeAnythingOpens) {
    {
        ChatHarness h(false);
        auto started = start(h, {"p1", h.dir.folder("app"), h.dir.folder("own"), {}, "home", std::nullopt});
        EXPECT_EQ(failure(started), ChatWords::kInstall);
    }
    ChatHarness h;
    // "work-" and the id must make a conversation id: no ".", at most 80 characters.
    for (const std::string& id : std::vector<std::string>{"v1.2", std::string(77, 'x')}) {
        // The second id gives 5 + 77 = 82 characters, two over the limit; the first fails on its
        // dot.
        auto started = start(h, {id, h.dir.folder("app"), h.dir.folder("own"), {}, "home", std::nullopt});
        EXPECT_FALSE(failure(started).empty()) << id;
    }
    h.failLaunch = "the sandbox is missing";
    // The id is valid here, so the start gets as far as the launch, whose own error text must
    // reach the caller.
    auto started = start(h, {"p2", h.dir.folder("app"), h.dir.folder("own"), {}, "home", std::nullopt});
    EXPECT_EQ(failure(started), "the sandbox is missing");
    // A failed launch must leave nothing behind, neither a shim key nor a live session.
    EXPECT_EQ(h.shims->keyCount(), 0);
    EXPECT_EQ(h.chat->liveSessions(), 0u);
}

TEST(WorkSession, FolderRule) {
    ChatHarness h;
    auto app = h.dir.folder("projects/app");
    auto file = h.dir.write("projects/readme.md");
    auto gone = h.dir.folder("projects/gone");
    // Made and then removed, so that the path is well formed and only the folder is missing.
    std::filesystem::remove(gone);
    // No refusal means the folder may be used. A plain file is answered like a missing folder, and
    // a closed folder also closes what lies below it, as with projects and projects/app. The last
    // two rows are refused although their closed lists are empty.
    struct Case {
        std::string folder;
        std::vector<std::string> closed;
        std::optional<std::string> refusal;
    } cases[] = {
        {app, {}, std::nullopt},
        {file, {}, "That folder is not there any more."},
        {gone, {}, "That folder is not there any more."},
        {h.home, {}, "Pick a project folder, not the whole computer or your whole home."},
        {app, {h.dir / "projects"}, "Velmor keeps that folder closed to your AI. Pick another one."},
        {h.dir.folder("home/Velmor Scratch/x"),
         {},
         "Velmor keeps that folder closed to your AI. Pick another one."},
        {h.dir.folder("home/.config/app"),
         {},
         "Velmor keeps this computer's own folders closed to your AI. Pick a project folder."},
    };
    for (const auto& c : cases) EXPECT_EQ(h.chat->workRefusal(c.folder, c.closed), c.refusal) << c.folder;
}

}  // namespace
}  // namespace velmor
