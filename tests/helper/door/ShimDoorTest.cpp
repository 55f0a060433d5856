/*
 * Runs a ShimDoor over its real socket, key files and threads, with the client side played by
 * ShimClient or by a channel the test dials itself. A session must first be issued a key; a client
 * then dials, proves that key in the handshake and sends request frames, whose payloads the door
 * passes to a guard book, a card desk or a door service. Several tests put recording fakes behind
 * the door, while the thread tests use the real book and desk, where a call must be decided before
 * it can be approved. Where another thread has still to act, the tests poll.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "shared/guard/ApproveWire.h"
#include "shared/json/RecordCoding.h"
#include "shared/link/ShimHandshake.h"
#include "shared/link/SocketTransport.h"
#include "tests/helper/HelperFakes.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/door/ShimClient.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/guard/GuardRefusals.h"
#include "velmor_helper/guard/SessionGuardBook.h"

namespace velmor {
namespace {

using testing::slurp;

// Session ids are 32 lowercase hex digits; RefusesMalformedSessionIds shows what happens to 31, 33
// or upper-case ones.
const std::string kShimDoorSession = "0123456789abcdef0123456789abcdef";

// A started door whose three services are fakes: tests set the fakes' answers before a request and
// read what they recorded after it.
struct DoorFixture {
    DoorFixture() : log(std::make_shared<HelperLog>(dir.path())) {
        book = std::make_shared<testing::FakeGuardBook>();
        desk = std::make_shared<testing::FakeCardDesk>();
        doors = std::make_shared<testing::FakeDoorService>();
        auto opened = ShimDoor::open(folder(), log, book, desk, doors);
        EXPECT_TRUE(opened) << opened.status().message();
        door = opened.value();
        door->start();
    }
    // The body runs before the members are destroyed, so the door closes while its log, fakes and
    // folder still exist.
    ~DoorFixture() { door->close(); }
    // The door gets a subfolder of its own, apart from the log, which is made from the temp folder
    // itself.
    std::string folder() const { return dir / "helper"; }
    std::string logText() const { return slurp(log->path()); }

    // Must stay the first member: the log's initialiser in the constructor uses its path, and
    // members are built in declaration order.
    test::TempFolder dir;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<testing::FakeGuardBook> book;
    std::shared_ptr<testing::FakeCardDesk> desk;
    std::shared_ptr<testing::FakeDoorService> doors;
    std::shared_ptr<ShimDoor> door;
};

// A proven connection kept open, for several requests in a row.
std::shared_ptr<HelperChannel> connect(const DoorFixture& f, const std::string& session,
                                       const SessionSecret& key) {
    // Null stands for either failure, no connection or no accepted handshake, so callers assert on
    // the pointer before they send.
    auto dialled = SocketTransport(f.door->socketPath()).dial(1);
    if (!dialled) return nullptr;
    if (!ShimHandshake::dial(**dialled, session, key.bytes())) return nullptr;
    return *dialled;
}

// Leaving out the payload leaves it unset, which is not the same as an empty string; the approve
// request with id 13 relies on that.
HelperFrame request(std::int64_t id, const std::string& verb,
                    std::optional<std::string> payload = std::nullopt) {
    HelperFrame frame;
    frame.kind = "request";
    frame.id = id;
    frame.verb = verb;
    frame.payload = std::move(payload);
    return frame;
}

TEST(ShimDoor, IssuesAPrivateKeyFileThatAShimPingsWith) {
    DoorFixture f;
    auto hookup = f.door->issue(kShimDoorSession);
    ASSERT_TRUE(hookup) << hookup.status().message();
    EXPECT_EQ(hookup->session, kShimDoorSession);
    EXPECT_EQ(hookup->socket, f.folder() + "/shims.sock");
    // The key travels to a shim through this file, so its path, contents and mode are all checked
    // before it is used.
    std::string keyFile = f.door->keyPath(kShimDoorSession);
    EXPECT_EQ(slurp(keyFile), hookup->secret.hex() + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions, which must be
    // read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No half-finished ".new" neighbour may remain once issue has returned.
    EXPECT_NE(::access((keyFile + ".new").c_str(), F_OK), 0);
    EXPECT_EQ(f.door->keyCount(), 1);
    EXPECT_NE(f.logText().find("door: a key for session 01234567"), std::string::npos);

    // The ping uses the key as read back from disk, which shows that the file by itself is enough
    // for a shim to connect.
    auto key = ShimClient::secret(keyFile);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, hookup->secret);
    EXPECT_TRUE(ShimClient::ping(f.folder(), kShimDoorSession, *key));
}

TEST(ShimDoor, RefusesMalformedSessionIds) {
    DoorFixture f;
    // The last two ids are exactly 32 characters long, the path being 8 times "../" plus
    // "etc/pass", 24 + 8, so a check of the length alone would let both through.
    for (std::string bad :
         {std::string(31, 'a'), std::string(33, 'a'), std::string("0123456789ABCDEF0123456789abcdef"),
          std::string("../../../../../../../../etc/pass")}) {
        auto issued = f.door->issue(bad);
        ASSERT_FALSE(issued) << bad;
        EXPECT_EQ(issued.status().message(), ShimDoor::kBadSession);
        f.door->revoke(bad);  // does nothing at all
    }
    // A malformed id must be dropped before revoke reaches the services; a valid one shows up in
    // both lists, as RevokedOrReplacedKeysStopWorking checks.
    EXPECT_TRUE(f.doors->revoked.empty());
    EXPECT_TRUE(f.desk->closed.empty());
}

TEST(ShimDoor, ReadsKeyFilesStrictly) {
    test::TempFolder dir;
    std::string digits(64, 'a');
    struct Case {
        std::string text;
        bool read;
    };
    // Whitespace around the 64 digits is tolerated, but 63 or 65 digits and upper case are not.
    // Padding has a limit too: 2 + 64 + 2 = 68 bytes are read, while 17 + 64 = 81 bytes are
    // refused although the digits are right.
    for (const Case& c : {Case{digits + "\n", true}, Case{digits + "\r\n", true},
                          Case{"  " + digits + "  ", true}, Case{digits.substr(1) + "\n", false},
                          Case{digits + "a\n", false}, Case{std::string(64, 'A') + "\n", false},
                          Case{std::string(17, ' ') + digits, false}, Case{"", false}}) {
        { std::ofstream(dir / "key", std::ios::binary | std::ios::trunc) << c.text; }
        // The stream above is a temporary that closes at the end of its statement, so the text is
        // on disk before the key is read.
        EXPECT_EQ(ShimClient::secret(dir / "key").has_value(), c.read) << "[" << c.text << "]";
    }
    EXPECT_FALSE(ShimClient::secret(dir / "missing"));
}

TEST(ShimDoor, AnswersEachVerbThroughItsService) {
    DoorFixture f;
    auto hookup = f.door->issue(kShimDoorSession);
    ASSERT_TRUE(hookup);
    // One connection carries all the requests below, so each later answer also shows that the
    // earlier ones left it usable.
    auto channel = connect(f, kShimDoorSession, hookup->secret);
    ASSERT_TRUE(channel);
    // A failed receive is reported and turned into an empty frame, so the comparisons that follow
    // fail instead of reading a result that is not there.
    auto ask = [&](HelperFrame frame) {
        EXPECT_TRUE(channel->send(frame));
        auto got = channel->receive(5);
        EXPECT_TRUE(got) << (got ? "" : got.failure().description());
        return got ? *got : HelperFrame{};
    };

    GuardRequest call;
    call.kind = GuardRequest::Kind::Command;
    call.tool = "Bash";
    call.command = "ls";
    f.book->verdict = GuardVerdict::deny("no ls today");
    auto guarded = ask(request(7, "guard", RecordCoding::encode(call)));
    EXPECT_EQ(guarded.id, 7);
    // The ok flag tells that the request was answered, not that the call was allowed: here it is
    // true while the verdict in the payload is a denial.
    EXPECT_EQ(guarded.ok, true);
    EXPECT_EQ(RecordCoding::decode<GuardVerdict>(guarded.payload), GuardVerdict::deny("no ls today"));
    ASSERT_EQ(f.book->decided.size(), 1u);
    // The frame built by request() names no session, so the id the book is given has to come from
    // the connection's handshake.
    EXPECT_EQ(f.book->decided[0].first, kShimDoorSession);
    EXPECT_EQ(f.book->decided[0].second, call);

    // The fake desk hands back this reply, so finding the same words in the answer shows that
    // approve went to the desk and not to the guard book.
    f.desk->reply = {false, "The person said no."};
    auto approved = ask(request(8, "approve", RecordCoding::encode(ApproveWire{call})));
    EXPECT_EQ(RecordCoding::decode<ApproveReply>(approved.payload),
              (ApproveReply{false, "The person said no."}));

    auto door =
        ask(request(9, "door-call", RecordCoding::encode(DoorCall{"search_notes", {{"query", "x"}}})));
    EXPECT_EQ(RecordCoding::decode<DoorReply>(door.payload), (DoorReply{true, "found 2 notes", "notes"}));

    // Canary depends on the book knowing the session: it is refused until the fake's known id is
    // set, then accepted on the same connection.
    auto canary = ask(request(10, "canary"));
    EXPECT_EQ(canary.ok, false);
    EXPECT_EQ(canary.why, ShimDoor::kNoGuard);
    f.book->known = kShimDoorSession;
    EXPECT_EQ(ask(request(11, "canary")).ok, true);

    // Unreadable payloads get the fixed answers, and the connection stays.
    auto unreadableGuard = ask(request(12, "guard", "{\"kind\":\"nope\"}"));
    EXPECT_EQ(RecordCoding::decode<GuardVerdict>(unreadableGuard.payload),
              GuardVerdict::deny(GuardRefusals::kUnreadableCall));
    // No payload at all here, against an object with an unknown kind for guard above and an array
    // for door-call below; each verb has its own refusal for what it cannot decode.
    auto unreadableApprove = ask(request(13, "approve"));
    EXPECT_EQ(RecordCoding::decode<ApproveReply>(unreadableApprove.payload),
              (ApproveReply{false, GuardRefusals::kUnreachable}));
    auto unreadableDoor = ask(request(14, "door-call", "[1]"));
    EXPECT_EQ(RecordCoding::decode<DoorReply>(unreadableDoor.payload),
              (DoorReply{false, ShimDoor::kUnreadableTool, "own_data"}));
    // An unknown verb is refused through ok and why, unlike an unreadable payload, whose refusal
    // is a decodable reply. The ping after it shows the connection goes on.
    auto unknown = ask(request(15, "shell"));
    EXPECT_EQ(unknown.ok, false);
    EXPECT_EQ(unknown.why, "unknown verb");
    EXPECT_EQ(ask(request(16, "ping")).ok, true);

    // A request without an id ends the connection without a reply.
    HelperFrame noID = request(0, "ping");
    // The helper fills in an id each time, so it is taken out here; a reply could not be matched
    // to a request without one.
    noID.id.reset();
    ASSERT_TRUE(channel->send(noID));
    auto after = channel->receive(5);
    ASSERT_FALSE(after);
    // The kind matters: Closed means the door ended the connection, where a receive that merely
    // ran out of time would be no proof of that.
    EXPECT_EQ(after.failure().kind(), HelperWire::Failure::Kind::Closed);
}

TEST(ShimDoor, WithoutServicesEveryShimFallbackRefuses) {
    test::TempFolder dir;
    auto log = std::make_shared<HelperLog>(dir.path());
    // Null for the guard book and the desk, and the default for the door service, so each verb has
    // to fall back on an answer of the door's own.
    auto door = ShimDoor::open(dir / "helper", log, nullptr, nullptr).value();
    door->start();
    auto hookup = door->issue(kShimDoorSession).value();
    GuardRequest call;
    call.tool = "Bash";
    auto guard = ShimClient::ask(dir / "helper", kShimDoorSession, hookup.secret, "guard",
                                 RecordCoding::encode(call), 5);
    ASSERT_TRUE(guard);
    // The call is encoded properly, yet with no book to judge it the shim gets the same denial as
    // for an unreadable call.
    EXPECT_EQ(RecordCoding::decode<GuardVerdict>(guard->payload),
              GuardVerdict::deny(GuardRefusals::kUnreadableCall));
    auto approve = ShimClient::ask(dir / "helper", kShimDoorSession, hookup.secret, "approve",
                                   RecordCoding::encode(ApproveWire{call}), 5);
    ASSERT_TRUE(approve);
    EXPECT_EQ(RecordCoding::decode<ApproveReply>(approve->payload),
              (ApproveReply{false, GuardRefusals::kUnreachable}));
    auto doorCall = ShimClient::ask(dir / "helper", kShimDoorSession, hookup.secret, "door-call",
                                    RecordCoding::encode(DoorCall{"today", {}}), 5);
    ASSERT_TRUE(doorCall);
    auto reply = RecordCoding::decode<DoorReply>(doorCall->payload);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    // A door call still gets a decodable reply, with ok false and a reason, so a shim needs no
    // special case for a helper without the service.
    EXPECT_EQ(reply->value, ScopedDoorService::kNoScope);
    // There is no fixture here to do it, so the test closes the door itself.
    door->close();
}

TEST(ShimDoor, RevokedOrReplacedKeysStopWorking) {
    DoorFixture f;
    auto first = f.door->issue(kShimDoorSession).value();
    // Connected before the revoke, to tell apart what happens to a link already proven and to a
    // new one.
    auto channel = connect(f, kShimDoorSession, first.secret);
    ASSERT_TRUE(channel);

    f.door->revoke(kShimDoorSession);
    EXPECT_EQ(f.door->keyCount(), 0);
    EXPECT_NE(::access(f.door->keyPath(kShimDoorSession).c_str(), F_OK), 0);
    EXPECT_EQ(f.desk->closed, std::vector<std::string>{kShimDoorSession});
    EXPECT_EQ(f.doors->revoked, std::vector<std::string>{kShimDoorSession});
    // Revoking does not cut the open link at once: its next request is still answered, with ok
    // false and kSessionEnded, so the shim learns why.
    ASSERT_TRUE(channel->send(request(1, "ping")));
    auto ended = channel->receive(5);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->ok, false);
    EXPECT_EQ(ended->why, ShimDoor::kSessionEnded);
    EXPECT_FALSE(ShimClient::ping(f.folder(), kShimDoorSession, first.secret));
    // The search text stops at "pid " because the number after it differs from run to run.
    EXPECT_NE(f.logText().find("door: a link refused (the other side did not prove the secret), pid "),
              std::string::npos);

    // Issuing twice for one session replaces the key rather than adding one, so only the third
    // secret can still prove itself.
    auto second = f.door->issue(kShimDoorSession).value();
    auto third = f.door->issue(kShimDoorSession).value();
    EXPECT_FALSE(ShimClient::ping(f.folder(), kShimDoorSession, second.secret))
        << "a replaced key fails the handshake";
    EXPECT_TRUE(ShimClient::ping(f.folder(), kShimDoorSession, third.secret));
}

TEST(ShimDoor, OpeningClearsEveryLeftoverKey) {
    test::TempFolder dir;
    auto log = std::make_shared<HelperLog>(dir.path());
    std::string keys = dir / "helper/keys";
    // The door makes this folder itself when it opens; it is made early here so that a finished
    // key and a half-written ".new" can be left in it.
    ASSERT_TRUE(ShimDoor::ownFolder(keys));
    { std::ofstream(keys + "/" + kShimDoorSession) << std::string(64, 'a') << "\n"; }
    { std::ofstream(keys + "/" + kShimDoorSession + ".new") << "half"; }
    auto door = ShimDoor::open(dir / "helper", log, nullptr, nullptr);
    ASSERT_TRUE(door);
    // Opening must remove both files, since the new door has issued no key yet and a leftover must
    // not count as one.
    EXPECT_NE(::access((keys + "/" + kShimDoorSession).c_str(), F_OK), 0);
    EXPECT_NE(::access((keys + "/" + kShimDoorSession + ".new").c_str(), F_OK), 0);
    door.value()->close();
    EXPECT_NE(::access((dir / "helper/shims.sock").c_str(), F_OK), 0) << "close removes the socket";
}

TEST(ShimDoor, SixtyFourConnectionsAtOnceAndNoMore) {
    DoorFixture f;
    auto key = f.door->issue(kShimDoorSession).value().secret;
    std::vector<std::shared_ptr<HelperChannel>> held;
    for (int i = 0; i < ShimDoor::kMaxOpen; ++i) {
        auto channel = connect(f, kShimDoorSession, key);
        ASSERT_TRUE(channel) << i;
        held.push_back(channel);
    }
    // No polling is needed: each handshake above has finished, and none of the held channels has
    // been shut.
    EXPECT_EQ(f.door->openCount(), ShimDoor::kMaxOpen);
    EXPECT_FALSE(ShimClient::ping(f.folder(), kShimDoorSession, key))
        << "the 65th is shut before the handshake";

    // Shutting one of the 64 frees its place only once the door's side has noticed, hence the wait
    // before the next ping.
    held.front()->shutDown();
    held.erase(held.begin());
    ASSERT_TRUE(test::eventually([&] { return f.door->openCount() < ShimDoor::kMaxOpen; }));
    EXPECT_TRUE(ShimClient::ping(f.folder(), kShimDoorSession, key)) << "one ending lets the next in";
    // Every connection's thread is done before the test ends, not during the program's exit.
    for (auto& channel : held) channel->shutDown();
    held.clear();
    EXPECT_TRUE(test::eventually([&] { return f.door->openCount() == 0; })) << f.door->openCount();
}

TEST(ShimDoor, ManyShortConnectionsLeakNoDescriptor) {
    DoorFixture f;
    auto key = f.door->issue(kShimDoorSession).value().secret;
    // One ping before the baseline, so descriptors opened once on first use are counted in it and
    // do not look like a leak later.
    ASSERT_TRUE(ShimClient::ping(f.folder(), kShimDoorSession, key));
    // A ping can return before the door has put its end of the connection away, so descriptors are
    // counted only after the open count is back to 0.
    auto settle = [&] { ASSERT_TRUE(test::eventually([&] { return f.door->openCount() == 0; })); };
    settle();
    int before = testing::openDescriptors();
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(ShimClient::ping(f.folder(), kShimDoorSession, key)) << i;
    settle();
    EXPECT_EQ(testing::openDescriptors(), before);
    // The first ping and the 10000 in the loop make 10001 proven connections.
    EXPECT_EQ(f.door->provenCount(), 10001);
}

TEST(ShimDoor, OwnFolderProvesPrivateFolders) {
    test::TempFolder dir;
    ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
    // An existing folder with wider permissions is accepted but tightened: what was made with mode
    // 0755 must read 0700 afterwards.
    ASSERT_TRUE(ShimDoor::ownFolder(dir / "open"));
    struct stat info {};
    ::stat((dir / "open").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The link points at a folder that has just passed, so the refusal below can only come from
    // the link.
    ASSERT_EQ(::symlink((dir / "open").c_str(), (dir / "link").c_str()), 0);
    auto linked = ShimDoor::ownFolder(dir / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.message(), (dir / "link") + " goes through a link");

    { std::ofstream(dir / "file") << "x"; }
    EXPECT_FALSE(ShimDoor::ownFolder(dir / "file"));
    // None of the three levels exists beforehand, so missing parents are no reason to fail.
    EXPECT_TRUE(ShimDoor::ownFolder(dir / "a/b/c"));
}

// Counts the process's threads, as Linux lists one entry for each under /proc/self/task. The
// test's own thread and the library's are in it, so the number means something only against an
// earlier count.
std::size_t doorThreadsNow() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A door with the real guard book and card desk, one session's key issued; not yet started.
struct CardDoor {
    CardDoor() {
        auto opened =
            ShimDoor::open(dir / "helper", log, book, desk, std::make_shared<testing::FakeDoorService>());
        EXPECT_TRUE(opened) << opened.status().message();
        door = opened.value();
        secret = door->issue(kShimDoorSession).value().secret;
        GuardSetup setup;
        setup.home = "/home/nobody";
        // The session has to be open in the book before its canary, and both come before a test
        // lets any call be decided.
        book->open(kShimDoorSession, setup);
        book->canary(kShimDoorSession);
    }
    // A proven connection, or none.
    std::shared_ptr<HelperChannel> dial() const {
        auto dialled = SocketTransport(door->socketPath()).dial(1);
        if (!dialled || !ShimHandshake::dial(**dialled, kShimDoorSession, secret.bytes())) return nullptr;
        return *dialled;
    }
    // A connection that asked for a card on a call the guard holds back, or none.
    std::shared_ptr<HelperChannel> ask(std::int64_t id, const std::string& toolUseID) {
        // The order matters: the desk answers kNotChecked for a toolUseID the book has not
        // decided, and then no card would be raised.
        GuardRequest call = guardtest::bash("ls", "/tmp");
        call.toolUseID = toolUseID;
        (void)book->decide(kShimDoorSession, call);
        auto channel = dial();
        if (!channel || !channel->send(request(id, "approve", RecordCoding::encode(ApproveWire{call}))))
            return nullptr;
        // Returned with the approve still unanswered; the caller receives the reply once the card
        // is settled.
        return channel;
    }

    // Members are built in this order and later initialisers use earlier ones: the log needs the
    // folder, and the desk needs the book.
    test::TempFolder dir;
    std::shared_ptr<HelperLog> log = std::make_shared<HelperLog>(dir.path());
    std::shared_ptr<SessionGuardBook> book = std::make_shared<SessionGuardBook>(
        [] { return std::chrono::system_clock::now(); }, nullptr, std::make_shared<FileProjectStore>());
    // The wait of 120 is long on purpose, so that cards do not turn late while a test is still
    // busy with them.
    std::shared_ptr<ApprovalCardDesk> desk = std::make_shared<ApprovalCardDesk>(book, 120.0);
    std::shared_ptr<ShimDoor> door;
    SessionSecret secret{SessionSecret::Bytes{}};  // the issued key, set by the constructor
};

// Shims waiting on the person's cards hold no thread of the helper's; each answer still reaches
// its shim, and the connection goes on serving afterwards.
TEST(ShimDoor, ApprovalsWaitingForThePersonHoldNoThread) {
    CardDoor f;
    f.door->start();
    // Taken after start, so threads the door keeps for itself are in the baseline and do not count
    // against the waiting shims.
    const std::size_t before = doorThreadsNow();
    std::vector<std::shared_ptr<HelperChannel>> shims;
    for (std::size_t i = 0; i < ApprovalCardDesk::kPerSession; ++i) {
        auto shim = f.ask(100 + i, "t" + std::to_string(i));
        ASSERT_TRUE(shim) << i;
        shims.push_back(shim);
    }
    // ask() returns as soon as the request is sent, so the cards have to be awaited before threads
    // are counted or answers given.
    ASSERT_TRUE(test::eventually([&] { return f.desk->open().size() == shims.size(); }));
    // Each connection's thread ends once its card waits; a parked thread per card never would.
    EXPECT_TRUE(test::eventually([&] { return doorThreadsNow() <= before; }))
        << doorThreadsNow() << " threads, " << before << " before the cards";

    const auto cards = f.desk->open();
    for (const auto& card : cards) EXPECT_TRUE(f.desk->answer({card.id, CardChoice::Once}));
    for (std::size_t i = 0; i < shims.size(); ++i) {
        auto got = shims[i]->receive(20);
        ASSERT_TRUE(got) << got.failure().description();
        // Ids run from 100 upwards, one for each shim, so a reply that reached the wrong
        // connection would show here.
        EXPECT_EQ(got->id, static_cast<std::int64_t>(100 + i));
        EXPECT_EQ(RecordCoding::decode<ApproveReply>(got->payload), (ApproveReply{true, ""}));
    }
    ASSERT_TRUE(shims[0]->send(request(7, "ping")));
    auto pong = shims[0]->receive(20);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->id, 7);
    EXPECT_EQ(pong->ok, true);
    f.door->close();
}

// Closing the door ends every connection it serves, reading or parked at a card, and waits for
// their threads: none may still be ending when the program that closed it goes on to exit.
TEST(ShimDoor, CloseEndsEveryConnectionAndWaitsForItsThreads) {
    CardDoor f;
    // The desk's own timer thread starts with its first card; raise and answer one so it counts
    // in the threads before the door's.
    {
        GuardRequest call = guardtest::bash("ls", "/tmp");
        call.toolUseID = "warm";
        (void)f.book->decide(kShimDoorSession, call);
        // The callback holds this promise by reference, so the wait on its future below must
        // finish before the block ends.
        std::promise<ApproveReply> answered;
        f.desk->ask(kShimDoorSession, call, [&](ApproveReply reply) { answered.set_value(reply); });
        ASSERT_TRUE(test::eventually([&] { return f.desk->open().size() == 1; }));
        ASSERT_TRUE(f.desk->answer({f.desk->open().front().id, CardChoice::Once}));
        answered.get_future().wait();
    }
    // Taken before start, unlike in the test above, because close has to end the door's own
    // threads as well as those of its connections.
    const std::size_t before = doorThreadsNow();
    f.door->start();

    std::vector<std::shared_ptr<HelperChannel>> shims;
    for (int i = 0; i < 3; ++i) {  // reading, each between two requests
        auto shim = f.dial();
        ASSERT_TRUE(shim);
        ASSERT_TRUE(shim->send(request(i, "ping")));
        // Taking the reply makes sure the connection is proven and served, and back to waiting for
        // its next request, when the door closes.
        ASSERT_TRUE(shim->receive(20));
        shims.push_back(shim);
    }
    for (int i = 0; i < 2; ++i) {  // parked at a card
        auto shim = f.ask(10 + i, "t" + std::to_string(i));
        ASSERT_TRUE(shim);
        shims.push_back(shim);
    }
    ASSERT_TRUE(test::eventually([&] { return f.desk->open().size() == 2; }));
    // Without this the check after close could pass although no connection had ever had a thread.
    ASSERT_GT(doorThreadsNow(), before);

    f.door->close();
    // Read without polling: close may return only when no connection is left.
    EXPECT_EQ(f.door->openCount(), 0);
    EXPECT_TRUE(f.desk->open().empty());
    // A joined thread can still be listed for an instant; an unjoined reader would stay its whole
    // idle wait, longer than this one.
    EXPECT_TRUE(test::eventually([&] { return doorThreadsNow() <= before; }))
        << doorThreadsNow() << " threads, " << before << " before the door started";
    for (std::size_t i = 0; i < shims.size(); ++i) {
        // Up to two receives for each shim: one may bring the reply to a pending card, and the one
        // after it must find the connection ended. A reading shim has no reply due, so its first
        // receive already fails.
        auto got = shims[i]->receive(20);
        if (got) {
            EXPECT_EQ(got->ok, true) << i;  // a card's refusal may reach its shim first
        }
        if (got) got = shims[i]->receive(20);
        EXPECT_FALSE(got) << i << ": the connection still open after close";
    }
}

}  // namespace
}  // namespace velmor
