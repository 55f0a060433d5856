#include "velmor_helper/guard/SessionGuardBook.h"

#include <gtest/gtest.h>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/guard/GuardTables.h"

namespace velmor {
namespace {

using guardtest::bash;
using test::TempFolder;
using Time = std::chrono::system_clock::time_point;

// Records each copy; fails with a set sentence when told to (the session host's store is not here).
class CopyLog : public SnapshotStore {
public:
    Status capture(const std::string& turn, const std::string& project) override {
        copies.emplace_back(turn, project);
        return failure.empty() ? Status::ok() : Status::io(failure);
    }
    std::vector<std::pair<std::string, std::string>> copies;
    std::string failure;
};

struct Fixture {
    Time now = Time{} + std::chrono::hours(500000);
    std::shared_ptr<CopyLog> copies = std::make_shared<CopyLog>();
    std::shared_ptr<FileProjectStore> store = std::make_shared<FileProjectStore>();
    std::shared_ptr<SessionGuardBook> book =
        std::make_shared<SessionGuardBook>([this] { return now; }, copies, store);

    void openAndStart(const std::string& session, GuardSetup setup = {}) {
        if (setup.home.empty()) setup.home = "/home/nobody";
        book->open(session, std::move(setup));
        book->canary(session);
    }
};

GuardRequest withID(GuardRequest request, std::string id) {
    request.toolUseID = std::move(id);
    return request;
}

TEST(SessionGuardBook, UnknownSessionsAndCallsBeforeTheCanaryAreRefused) {
    Fixture f;
    GuardRequest server;
    server.kind = GuardRequest::Kind::OtherServer;
    server.tool = "mcp__db__query";
    server.server = "db";
    server.toolUseID = "t1";
    EXPECT_EQ(f.book->decide("nobody", server), GuardVerdict::deny(SessionGuardBook::kUnknownSession));
    EXPECT_FALSE(f.book->reported("nobody", "t1"));
    EXPECT_FALSE(f.book->canary("nobody"));

    f.book->open("s", GuardSetup{});
    EXPECT_EQ(f.book->decide("s", server), GuardVerdict::deny(SessionGuardBook::kNoCanary));
    EXPECT_TRUE(f.book->reported("s", "t1"));
    EXPECT_EQ(f.book->checked("s", "t1")->second, GuardVerdict::deny(SessionGuardBook::kNoCanary));
    EXPECT_EQ(f.store->body().seenServers, std::vector<std::string>{"db"});  // noted even when refused

    EXPECT_FALSE(f.book->canarySeen("s"));
    EXPECT_TRUE(f.book->canary("s"));
    EXPECT_TRUE(f.book->canarySeen("s"));
}

TEST(SessionGuardBook, OpeningNormalisesPlacesAndAddsRegistriesThenProjectHosts) {
    Fixture f;
    TempFolder dir;
    const std::string project = dir.folder("Proj");
    f.store->addPlace(project, "stored.example");
    GuardSetup setup;
    setup.denied = {dir / "A", dir / "B", dir / "C"};
    setup.chosen = {"mine.example"};
    setup.project = project + "/sub/..";
    f.book->open("s", setup);
    auto opened = f.book->setup("s");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->denied.size(), 6u);
    EXPECT_EQ(opened->denied[0], GuardRules::realOfLongestPart(GuardRules::fold(dir / "A")));
    EXPECT_EQ(opened->denied[3], GuardRules::fold(dir / "A"));
    const auto& registries = GuardTables::starterRegistries();
    ASSERT_EQ(opened->chosen.size(), 1 + registries.size() + 1);
    EXPECT_EQ(opened->chosen.front(), "mine.example");
    EXPECT_EQ(opened->chosen[1], registries.front());
    EXPECT_EQ(opened->chosen.back(), "stored.example");
}

TEST(SessionGuardBook, OnceAllowsMatchTheirKeyQuestionAndAge) {
    Fixture f;
    f.openAndStart("s");
    const GuardRequest remove = bash("rm -rf build", "/tmp");
    const GuardVerdict asked = f.book->decide("s", withID(remove, "a0"));
    ASSERT_TRUE(asked.isAsk());
    EXPECT_EQ(SessionGuardBook::key(withID(remove, "x")), SessionGuardBook::key(withID(remove, "y")));

    struct Case {
        const char* name;
        std::optional<GuardAsk> ask;
        std::chrono::seconds age;
        bool allows;
    };
    const Case cases[] = {
        {"fresh, same question", asked.question, std::chrono::seconds(599), true},
        {"stale", asked.question, std::chrono::seconds(600), false},
        {"from the future", asked.question, std::chrono::seconds(-30), true},
        {"other question", GuardAsk::irreversible("something else"), std::chrono::seconds(0), false},
        {"without a question", std::nullopt, std::chrono::seconds(0), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        f.openAndStart("s");  // a fresh entry per case
        const Time start = f.now;
        f.now = start - c.age;
        f.book->allowOnce("s", withID(remove, "given"), c.ask);
        f.now = start;
        const std::string id = "t" + std::to_string(n++);
        GuardVerdict verdict = f.book->decide("s", withID(remove, id));
        EXPECT_EQ(verdict.isAllow(), c.allows) << c.name;
        EXPECT_EQ(f.book->usedOnce("s", id), c.allows) << c.name;
        EXPECT_EQ(f.book->checked("s", id)->second, verdict) << c.name;
        // Used up: the next identical call is asked again.
        EXPECT_TRUE(f.book->decide("s", withID(remove, id + "b")).isAsk()) << c.name;
    }

    // A question-less once-allow is for a call the guard passed and Claude Code asked about.
    f.openAndStart("s");
    const GuardRequest list = bash("ls -la", "/tmp");
    ASSERT_TRUE(f.book->decide("s", list).isPass());
    f.book->allowOnce("s", list, std::nullopt);
    EXPECT_TRUE(f.book->decide("s", list).isAllow());
    EXPECT_TRUE(f.book->decide("s", list).isPass());
}

TEST(SessionGuardBook, AnOutrightAllowDropsOnceAllowsAndStaleOnesMakeRoom) {
    Fixture f;
    GuardSetup feel;
    feel.bypassFeel = true;
    f.openAndStart("s", feel);
    const GuardRequest list = bash("ls -la", "/tmp");
    f.book->allowOnce("s", list, std::nullopt);
    ASSERT_TRUE(f.book->decide("s", list).isAllow());  // allowed outright, once-allow dropped
    f.openAndStart("s");                               // same id, no bypass: a fresh entry
    EXPECT_TRUE(f.book->decide("s", list).isPass());

    // A hundred stale once-allows must not swallow the person's new answer.
    f.openAndStart("s");
    const GuardRequest remove = bash("rm -rf build", "/tmp");
    const auto question = f.book->decide("s", remove).question;
    const Time start = f.now;
    f.now = start - std::chrono::hours(1);
    for (int i = 0; i < 100; ++i)
        f.book->allowOnce("s", bash("rm -rf old" + std::to_string(i)), std::nullopt);
    f.now = start;
    f.book->allowOnce("s", remove, question);
    EXPECT_TRUE(f.book->decide("s", remove).isAllow());
}

TEST(SessionGuardBook, CheckedCallsKeepTheNewestWhenFull) {
    Fixture f;
    f.openAndStart("s");
    GuardRequest read = guardtest::read({"/tmp/x"}, "/tmp");
    for (int i = 0; i <= 10000; ++i) f.book->decide("s", withID(read, "t" + std::to_string(i)));
    EXPECT_FALSE(f.book->checked("s", "t0"));  // the oldest left
    EXPECT_TRUE(f.book->checked("s", "t1"));   // the one right before the newest stays
    EXPECT_TRUE(f.book->checked("s", "t10000"));
    EXPECT_TRUE(f.book->reported("s", "t0"));
}

TEST(SessionGuardBook, TheFirstWriteOfATurnWaitsForItsSafetyCopy) {
    Fixture f;
    TempFolder dir;
    const std::string project = dir.folder("p");
    GuardSetup setup;
    setup.project = project;
    f.openAndStart("s", setup);
    const GuardRequest touch = bash("touch a", project);
    EXPECT_TRUE(f.book->decide("s", touch).isPass());
    EXPECT_TRUE(f.copies->copies.empty());  // no turn yet

    f.book->beginTurn("s");
    EXPECT_TRUE(f.book->decide("s", guardtest::read({project + "/x"}, project)).isPass());
    EXPECT_TRUE(f.copies->copies.empty());  // reads copy nothing
    EXPECT_TRUE(f.book->decide("s", touch).isPass());
    ASSERT_EQ(f.copies->copies.size(), 1u);
    EXPECT_EQ(f.copies->copies[0].second, project);
    const std::string& turn = f.copies->copies[0].first;
    EXPECT_EQ(turn.size(), 36u);
    EXPECT_EQ(turn.find_first_of("abcdef"), std::string::npos);  // upper-case UUID

    f.copies->failure = "Velmor's safety copy folder must be outside the project.";
    GuardVerdict refused = f.book->decide("s", withID(touch, "w1"));
    EXPECT_EQ(refused, GuardVerdict::deny(std::string(SessionGuardBook::kCopyFailed) + f.copies->failure));
    EXPECT_EQ(f.book->checked("s", "w1")->second, refused);

    f.openAndStart("noproject");
    f.book->beginTurn("noproject");
    EXPECT_TRUE(f.book->decide("noproject", touch).isPass());
}

TEST(SessionGuardBook, GrantsReachTheSessionAndTheProject) {
    Fixture f;
    TempFolder dir;
    const std::string project = dir.folder("p");
    GuardSetup setup;
    setup.project = project;
    setup.home = "/home/nobody";
    f.openAndStart("s", setup);
    const GuardRequest curl = bash("curl https://API.example.com/x", project);
    ASSERT_TRUE(f.book->decide("s", curl).isAsk());
    f.book->grantPlace("s", "API.Example.com.", true);
    f.book->grantPlace("s", "api.example.com", true);
    EXPECT_FALSE(f.book->decide("s", curl).isAsk());
    EXPECT_EQ(f.store->places(project), std::vector<std::string>{"api.example.com"});
    f.book->grantPlace("unknown", "b.example", true);
    EXPECT_EQ(f.store->body().places.size(), 1u);

    for (const char* command : {"make > out.txt", "make; make install", "echo $PATH"})
        EXPECT_FALSE(f.book->grantCommand("s", command, project, true)) << command;
    EXPECT_TRUE(f.store->body().yeses.empty());
}

// Each wait is armed for its end only: the canary or the close, from the hook server's threads,
// ends it at once. Were a wait left to its end, io.run() below would last ten minutes.
TEST(SessionGuardBook, TheCanaryOrTheCloseEndsAWaitAtOnceAndTheEndEndsItOnTime) {
    Fixture f;
    f.book->open("s", GuardSetup{});
    f.book->open("t", GuardSetup{});
    asio::io_context io;
    auto zero = asio::co_spawn(io, f.book->waitCanary("s", 0), asio::use_future);
    auto unknown = asio::co_spawn(io, f.book->waitCanary("nobody", 600), asio::use_future);
    auto brief = asio::co_spawn(io, f.book->waitCanary("s", 0.05), asio::use_future);
    auto seen = asio::co_spawn(io, f.book->waitCanary("s", 600), asio::use_future);
    auto closed = asio::co_spawn(io, f.book->waitCanary("t", 600), asio::use_future);
    std::thread hooks([&] {
        brief.wait();  // its end came before the canary
        f.book->canary("s");
        f.book->close("t");
    });
    io.run();
    hooks.join();
    EXPECT_FALSE(zero.get());
    EXPECT_FALSE(unknown.get());
    EXPECT_FALSE(brief.get());
    EXPECT_TRUE(seen.get());
    EXPECT_FALSE(closed.get());
    // Once it came, a wait answers at once.
    auto after = asio::co_spawn(io, f.book->waitCanary("s", 600), asio::use_future);
    io.restart();
    io.run();
    EXPECT_TRUE(after.get());
}

}  // namespace
}  // namespace velmor
