/*
 * Builds the helper's chat and work sides around fake hosts and checks how they are wired: what
 * each maker is given, what is logged when one fails, and what reaches the app. ChatSide::build
 * calls the makers, which record their inputs, and the tests then fire the callbacks in those
 * inputs as a real host would. Where the app matters, linkUp connects a real HelperHost over a
 * socket and the test reads the pushes from the other end. Without linkUp there is no link host,
 * and the same callbacks have to be harmless.
 */
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <future>
#include <thread>

#include "shared/link/HelperHandshake.h"
#include "shared/link/SocketListener.h"
#include "shared/link/SocketTransport.h"
#include "tests/helper/HelperFakes.h"
#include "tests/helper/Settle.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/core/ChatSide.h"
#include "velmor_helper/link/HelperHost.h"

namespace velmor {
namespace {

// Owns what a ChatSide needs and outlives it: the makers capture this fixture, so it has to be
// declared before the side built from it. Its two worker threads run the io context from
// construction to destruction.
struct SideFixture {
    SideFixture() : guard(asio::make_work_guard(io)), secret(LaunchSecret::generate()) {
        // The guard already holds the context open here; without it run() would return at once for
        // want of work and the threads would be gone before the first handler is posted.
        for (int i = 0; i < 2; ++i) workers.emplace_back([this] { io.run(); });
        log = std::make_shared<HelperLog>(dir.path());
        // The two homes differ on purpose: one test expects a log line about the mismatch, another
        // expects the work host to be given /home/me.
        places = {"/home/other",      "/home/me", dir / "helper", dir / "velmor-helper.sock",
                  "/p/velmor-helper", 180};
    }
    // The order matters. Stopping the host lets its run() return, which the wait on ending needs,
    // and the workers still serve the context meanwhile. Only then is the context stopped and the
    // threads joined, since destroying a joinable std::thread ends the program.
    ~SideFixture() {
        if (host) host->stop();
        if (ending.valid()) ending.wait();
        guard.reset();
        io.stop();
        for (auto& t : workers) t.join();
    }
    // Returned by value, so a test can replace one maker with a failing one and keep the other.
    // Each maker stores its input before handing out the fake, which gives the test the callbacks
    // that build put there.
    ChatSide::Makers makers() {
        ChatSide::Makers m;
        m.chat = [this](const ChatInput& input) -> Result<std::shared_ptr<ChatHost>> {
            chatInput = input;
            return std::shared_ptr<ChatHost>(chat);
        };
        m.work = [this](const WorkInput& input,
                        std::shared_ptr<ChatHost>) -> Result<std::shared_ptr<WorkHost>> {
            workInput = input;
            return std::shared_ptr<WorkHost>(work);
        };
        return m;
    }
    // Plays the app: listens, lets the host connect, answers its handshake and returns the app's
    // end of the channel, or null when a step fails. The listener has to be open before the host
    // runs, or there would be no socket to connect to.
    std::shared_ptr<HelperChannel> linkUp(ChatSide& side, double quiet) {
        auto listener = SocketListener::open(places.socketPath).value();
        HelperHostSetup setup{secret,    std::make_shared<SocketTransport>(places.socketPath),
                              log,       nullptr,
                              "/p",      60,
                              0.05,      nullptr,
                              nullptr,   side.chat,
                              side.work, io.get_executor()};
        host = HelperHost::make(setup);
        // build was given this same ChatOut before a host existed; setting the host now gives
        // later chat events somewhere to go.
        out->set(host);
        side.connect(host, io.get_executor(), quiet);
        // run() blocks until the host ends, while this thread still has to accept and answer, so
        // it gets a thread of its own. The captured copy keeps the host alive for as long as it
        // runs.
        ending = std::async(std::launch::async, [h = host] { return h->run(); });
        auto accepted = listener->accept(5000);
        if (!accepted || !*accepted || !HelperHandshake::answer(**accepted, secret)) return nullptr;
        // The host learns of the answer on its own side, a little after it is sent. Waiting here
        // keeps a test from pushing before the link is up.
        if (!test::eventually([&] { return host->linked(); })) return nullptr;
        keep = listener;
        return *accepted;
    }

    test::TempFolder dir;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::vector<std::thread> workers;
    LaunchSecret secret;
    std::shared_ptr<HelperLog> log;
    ChatPlaces places;
    std::shared_ptr<ChatOut> out = std::make_shared<ChatOut>();
    std::shared_ptr<WorkChanged> changed = std::make_shared<WorkChanged>();
    std::shared_ptr<testing::FakeChatHost> chat = std::make_shared<testing::FakeChatHost>();
    std::shared_ptr<testing::FakeWorkHost> work = std::make_shared<testing::FakeWorkHost>();
    // Both inputs stay empty until build calls the maker, so a filled one also shows that the
    // maker ran.
    std::optional<ChatInput> chatInput;
    std::optional<WorkInput> workInput;
    std::shared_ptr<HelperHost> host;
    std::shared_ptr<SocketListener> keep;
    std::future<HelperHost::Ending> ending;
};

TEST(ChatSide, WithoutItsHostsTheHelperRunsOnAndSaysWhy) {
    SideFixture f;
    auto failing = f.makers();
    failing.chat = [](const ChatInput&) -> Result<std::shared_ptr<ChatHost>> {
        return Status::io("its socket could not be made");
    };
    auto side = ChatSide::build(f.places, failing, nullptr, nullptr, nullptr, f.log, f.out, f.changed);
    EXPECT_FALSE(side.chat);
    // The work maker here would succeed, but background work is not offered without a chat. The
    // reverse does not hold: below, a failed work maker leaves the chat in place.
    EXPECT_FALSE(side.work);
    std::string log = testing::slurp(f.log->path());
    EXPECT_NE(log.find("chat: HOME is not the account's home; the chat's limits use the account's"),
              std::string::npos);
    EXPECT_NE(log.find("the chat did not open: its socket could not be made"), std::string::npos);

    auto makers = f.makers();
    makers.work = [](const WorkInput&, std::shared_ptr<ChatHost>) -> Result<std::shared_ptr<WorkHost>> {
        return Status::corrupt("the journal is damaged");
    };
    auto chatOnly = ChatSide::build(f.places, makers, nullptr, nullptr, nullptr, f.log, f.out, f.changed);
    EXPECT_TRUE(chatOnly.chat);
    EXPECT_FALSE(chatOnly.work);
    EXPECT_NE(testing::slurp(f.log->path())
                  .find("work: the work record could not be opened, so background work is off: the journal "
                        "is damaged"),
              std::string::npos);
}

TEST(ChatSide, WiresTheWorkHostToTheAccountHomeAndTheChatsRule) {
    SideFixture f;
    auto side = ChatSide::build(f.places, f.makers(), nullptr, nullptr, nullptr, f.log, f.out, f.changed);
    ASSERT_TRUE(f.workInput);
    EXPECT_EQ(f.workInput->folder, (f.dir / "helper") + "/work");
    EXPECT_EQ(f.workInput->root, "/home/me/Velmor Scratch/Background work");
    EXPECT_EQ(f.workInput->home, "/home/me");
    // The rule returns the text of a refusal, or nothing when the folder may be used.
    EXPECT_EQ(f.workInput->rule("/", {}), "Velmor cannot use that folder.");
    EXPECT_EQ(f.workInput->rule("/home/me/p", {}), std::nullopt);
    // A change before the link host exists finds nothing to call.
    f.workInput->changed();
    // Lets handlers already posted run first; otherwise the empty list below could just mean that
    // nothing had run yet.
    test::settle(f.io);
    EXPECT_TRUE(f.work->called().empty());
    // A chat event before the link host exists is dropped.
    f.chatInput->push(ChatEventWire{.talk = "t", .turn = "u", .kind = ChatEventKind::Ended});
    // A card answered for a piece's session reaches the work host as that piece's next turn.
    ASSERT_TRUE(f.chat->workFollow);
    f.chat->workFollow("work-1", "Go on.");
    EXPECT_EQ(f.work->called(), std::vector<std::string>{"follow"});
}

TEST(ChatSide, PushesTheWorkListOnChangesAndWhenPiecesGoQuiet) {
    SideFixture f;
    auto side = ChatSide::build(f.places, f.makers(), nullptr, nullptr, nullptr, f.log, f.out, f.changed);
    auto app = f.linkUp(side, 0.2);
    ASSERT_TRUE(app);

    f.workInput->changed();
    auto pushed = app->receive(5);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->kind, "work");
    EXPECT_EQ(pushed->payload, R"({"quietNow":[],"rows":[]})");

    // Chat events and work lists share one channel. Receiving this event next also shows that the
    // single change above brought a single work push.
    f.chatInput->push(ChatEventWire{.talk = "t", .turn = "u", .kind = ChatEventKind::Text});
    auto chatEvent = app->receive(5);
    ASSERT_TRUE(chatEvent);
    EXPECT_EQ(chatEvent->kind, "chat");
}

TEST(ChatSide, TheQuietLoopWakesOnlyWhenAPieceMayGoQuietAndTellsTheAppThen) {
    SideFixture f;
    auto side = ChatSide::build(f.places, f.makers(), nullptr, nullptr, nullptr, f.log, f.out, f.changed);
    auto app = f.linkUp(side, 0.2);
    ASSERT_TRUE(app);

    // No piece works: the loop asks once and arms nothing, so nothing more is asked.
    ASSERT_TRUE(test::eventually([&] { return f.work->count("due") >= 1; }));
    test::settle(f.io);
    EXPECT_EQ(f.work->count("due"), 1);
    EXPECT_EQ(f.work->count("quiet"), 0);

    // A piece starts working (the list changes): the loop looks again, waits until the piece may
    // go quiet, asks then, and the quiet piece brings a fresh list.
    f.work->setDues({std::optional<double>(0.05), std::optional<double>(0.0), std::optional<double>()});
    f.work->setQuiet({"w1"});
    // Taken before the change, so the measured time covers the whole wait and 50 ms is a sure
    // lower bound on a slow machine too.
    const auto changedAt = std::chrono::steady_clock::now();
    f.workInput->changed();
    auto changePush = app->receive(5);
    ASSERT_TRUE(changePush);
    // The first push comes from the change itself; this second one comes with no further change,
    // from the loop finding w1 quiet.
    auto quietPush = app->receive(5);
    ASSERT_TRUE(quietPush);
    EXPECT_EQ(quietPush->kind, "work");
    EXPECT_GE(std::chrono::steady_clock::now() - changedAt, std::chrono::milliseconds(50));
    EXPECT_EQ(f.work->count("quiet"), 1);
    // Told, no piece is left to go quiet: the loop waits for the next change.
    ASSERT_TRUE(test::eventually([&] { return f.work->count("due") >= 4; }));
    test::settle(f.io);
    EXPECT_EQ(f.work->count("due"), 4);

    // A record that cannot be read is looked at again a period later.
    f.work->setDues({Status::corrupt("journal line 3 is not JSON"), std::optional<double>()});
    // The fifth question gets the error and the sixth gets nothing due. Reaching six shows that
    // the loop asked again by itself, as no second change prompts it.
    f.workInput->changed();
    ASSERT_TRUE(test::eventually([&] { return f.work->count("due") >= 6; }));
}

}  // namespace
}  // namespace velmor
