/*
 * Exercises a framed message link over local sockets, from single frames up to a listener that
 * accepts dialled connections. Channel tests work on two joined channels, or on one channel and a
 * raw descriptor when the bytes themselves must be wrong. A frame is a length followed by a JSON
 * body, and the failure a read reports depends on how far into the frame it got. Listener tests go
 * through a socket file in a temporary folder: open, then dial, then accept, after which both ends
 * talk as channels. Tests that interrupt a blocked call run it on a second thread and join that
 * thread before reading its result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shared/link/SocketListener.h"
#include "shared/link/SocketTransport.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/Eventually.h"

namespace velmor {
namespace {

using Failure = HelperWire::Failure;
using test::TempFolder;
using testing::lengthPrefix;
using testing::writeAll;

// Leaves the id at its default, so a test that cares about it sets it afterwards.
HelperFrame frameOf(const std::string& kind, std::optional<std::string> payload = {}) {
    HelperFrame f;
    f.kind = kind;
    f.payload = std::move(payload);
    return f;
}

TEST(SocketChannel, CarriesFramesBothWaysInOrder) {
    auto pair = testing::makeChannelPair();
    // One thread sends all three before reading, so the frames have to wait in the link, and the
    // ids show that they come out in sending order.
    for (int i = 0; i < 3; ++i) {
        auto f = frameOf("request");
        f.id = i;
        ASSERT_TRUE(pair.a->send(f));
    }
    for (int i = 0; i < 3; ++i) {
        auto got = pair.b->receive(1);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->id, i);
    }
    // Still one thread: send returns before anyone reads, so this size has to fit in what the link
    // buffers.
    ASSERT_TRUE(pair.b->send(frameOf("reply", std::string(200000, 'x'))));
    auto big = pair.a->receive(1);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->payload->size(), 200000u);
}

TEST(SocketChannel, LargestBodyGoesThroughAndOneMoreByteIsRefusedBeforeWriting) {
    auto pair = testing::makeChannelPair();
    HelperFrame f = frameOf("x");
    // The empty body {"kind":"x","payload":""} takes 25 bytes and each 'p' adds one without
    // escaping, so a payload of kMaxBodyBytes - 25 makes the body exactly the largest allowed.
    f.payload =
        std::string(HelperFrame::kMaxBodyBytes - std::string(R"({"kind":"x","payload":""})").size(), 'p');
    // The frame may be more than the socket buffers hold, so someone has to read while send is
    // still writing.
    std::thread reader([&] {
        auto got = pair.b->receive(5);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload->size(), f.payload->size());
    });
    ASSERT_TRUE(pair.a->send(f));
    // The reader looks at f.payload, so it has to be finished before the payload grows.
    reader.join();
    f.payload->push_back('p');
    EXPECT_EQ(pair.a->send(f).failure(), Failure::tooLarge());
    // Nothing of the refused frame reached the wire.
    EXPECT_EQ(pair.b->receive(0.05).failure(), Failure::timedOut());
}

TEST(SocketChannel, BadLengthsAndStalledFramesAreRefused) {
    // A length of zero is refused under the same failure as one past the maximum. Once part of a
    // frame has come in, running out of time is malformed and not timedOut: 20 bytes announced
    // with 8 sent leaves 12 missing. The last two bodies have the right length and are valid JSON,
    // but one is an array and the other has no kind.
    struct Case {
        std::string bytes;
        Failure failure;
    } cases[] = {
        {lengthPrefix(0), Failure::tooLarge()},
        {lengthPrefix(HelperFrame::kMaxFrameLength + 1), Failure::tooLarge()},
        {std::string("\0\0", 2), Failure::malformed()},           // half a length, then nothing
        {lengthPrefix(20) + "{\"kind\":", Failure::malformed()},  // a body cut short
        {lengthPrefix(5) + "[1,2]", Failure::malformed()},
        {lengthPrefix(8) + "{\"id\":1}", Failure::malformed()},
    };
    for (const auto& c : cases) {
        auto pair = testing::makeRawPair(0.3);  // a stalled body gives up after 0.3 s
        // The raw end stays open after writing, so the channel sees a silent peer and not a closed
        // one.
        writeAll(pair->raw, c.bytes);
        auto got = pair->channel->receive(0.3);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.failure(), c.failure) << got.failure().description();
    }
}

TEST(SocketChannel, LengthWithoutBodyIsMalformedAfterTheBodyWait) {
    auto pair = testing::makeRawPair(0.4);
    writeAll(pair->raw, lengthPrefix(10));
    auto start = std::chrono::steady_clock::now();
    // The body's wait, not the header's 0.05 s, runs once the length is in.
    EXPECT_EQ(pair->channel->receive(0.05).failure(), Failure::malformed());
    // Just under the 0.4 s body wait, to allow for timer rounding, yet far above the 0.05 s passed
    // to receive.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
}

TEST(SocketChannel, TimeoutLeavesTheStreamInStep) {
    auto pair = testing::makeChannelPair();
    // The wait runs out before any byte arrives, so nothing is consumed and the next read starts
    // at the beginning of a frame.
    EXPECT_EQ(pair.b->receive(0.05).failure(), Failure::timedOut());
    ASSERT_TRUE(pair.a->send(frameOf("ping")));
    auto got = pair.b->receive(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, "ping");
}

TEST(SocketChannel, ShutDownEndsPendingReadsAndLaterSends) {
    auto pair = testing::makeChannelPair();
    // Filled by the reader thread and read here only after the join, so it needs no lock. The
    // thread id below is polled while the thread runs and therefore is atomic.
    std::optional<WireResult<HelperFrame>> pending;
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerTid = ::gettid();
        pending.emplace(pair.b->receive(30));
    });
    // Zero means the thread has not started yet. Waiting until it sleeps in the kernel makes
    // shutDown meet a read that is already blocked, not one still to begin.
    ASSERT_TRUE(test::eventually([&] { return readerTid && test::sleepingInKernel(readerTid); }));
    pair.b->shutDown();
    reader.join();
    // A read that merely ran out its 30 s would report timedOut, so closed shows that the
    // shut-down ended it.
    EXPECT_EQ(pending->failure(), Failure::closed());
    EXPECT_EQ(pair.b->send(frameOf("x")).failure(), Failure::closed());
    // The other side sees the link close.
    EXPECT_EQ(pair.a->receive(1).failure(), Failure::closed());
    pair.b->shutDown();  // a second shut-down is harmless
}

// A limit bounds every wait of the channel, so a thread alone can bound a whole exchange: the wait
// for a frame, for a body after its length, and for room to send to a peer that stopped reading.
TEST(SocketChannel, ALimitEndsEveryWaitAtIt) {
    using Clock = std::chrono::steady_clock;
    // Far shorter than the 60 s waits used below, so an early end can only come from the limit.
    const auto soon = [] { return Clock::now() + std::chrono::milliseconds(300); };
    // Ten seconds leaves a slow machine plenty of room over the 0.3 s limit and still fails if a
    // 60 s wait ran its course.
    const auto quick = [](Clock::time_point start) {
        return Clock::now() - start < std::chrono::seconds(10);
    };

    auto silent = testing::makeChannelPair();
    silent.b->limit(soon());
    auto start = Clock::now();
    EXPECT_EQ(silent.b->receive(60).failure(), Failure::timedOut());
    EXPECT_TRUE(quick(start));

    // The body wait is 60 s here as well, so neither the channel's own setting nor the argument of
    // receive can end the read early.
    auto stalled = testing::makeRawPair(60);
    writeAll(stalled->raw, lengthPrefix(10));
    stalled->channel->limit(soon());
    start = Clock::now();
    // The length has already been read, so the cut-off frame counts as malformed even though the
    // limit is what ended the wait.
    EXPECT_EQ(stalled->channel->receive(60).failure(), Failure::malformed());
    EXPECT_TRUE(quick(start));

    // More than the socket's buffers hold, to a peer that reads nothing.
    auto deaf = testing::makeChannelPair();
    deaf.a->limit(soon());
    start = Clock::now();
    // Half the maximum length passes the size check, so the failure comes from waiting for room
    // and not from tooLarge.
    EXPECT_EQ(deaf.a->send(frameOf("request", std::string(HelperFrame::kMaxFrameLength / 2, 'x'))).failure(),
              Failure::timedOut());
    EXPECT_TRUE(quick(start));

    // Before the limit the channel works as ever, a large frame included.
    auto open = testing::makeChannelPair();
    open.a->limit(Clock::now() + std::chrono::seconds(60));
    // Sent from a second thread because a frame of this size may not fit in the buffers until the
    // other end reads.
    std::thread sender([&] { EXPECT_TRUE(open.a->send(frameOf("request", std::string(600 * 1024, 'y')))); });
    auto got = open.b->receive(30);
    // Joined before the assertion, since a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the program.
    sender.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload->size(), std::size_t(600 * 1024));
}

TEST(SocketChannel, ReportsThePeerProcess) {
    auto pair = testing::makeChannelPair();
    // Both ends of the pair belong to this process, so the peer's id is our own.
    EXPECT_EQ(pair.a->peerPid(), ::getpid());
}

TEST(SocketListener, DialAcceptAndTalk) {
    TempFolder dir;
    auto listener = SocketListener::open(dir / "velmor-helper.sock");
    ASSERT_TRUE(listener) << listener.failure().description();
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "velmor-helper.sock").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Dialling succeeds before accept is called, because the kernel queues the connection on the
    // listening socket. That lets one thread play both sides.
    auto dialled = SocketTransport(dir / "velmor-helper.sock").dial(1);
    ASSERT_TRUE(dialled);
    auto accepted = (*listener)->accept(1000);
    ASSERT_TRUE(accepted);
    // The line above checks the result, this one the shared pointer inside it.
    ASSERT_TRUE(*accepted);
    ASSERT_TRUE((*dialled)->send(frameOf("hello")));
    EXPECT_EQ((*accepted)->receive(1)->kind, "hello");
}

TEST(SocketListener, CloseEndsAWaitingAcceptAtOnce) {
    TempFolder dir;
    auto listener = SocketListener::open(dir / "velmor-helper.sock");
    ASSERT_TRUE(listener) << listener.failure().description();
    std::optional<WireResult<std::shared_ptr<HelperChannel>>> waited;
    // A wait far longer than the test: only close() can end it with "closed".
    std::atomic<pid_t> acceptorTid{0};
    std::thread acceptor([&] {
        acceptorTid = ::gettid();
        waited.emplace((*listener)->accept(120'000));
    });
    // The accept must already be blocked when close() is called, otherwise the test would only
    // show that a closed listener refuses.
    ASSERT_TRUE(test::eventually([&] { return acceptorTid && test::sleepingInKernel(acceptorTid); }));
    (*listener)->close();
    acceptor.join();
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->failure(), Failure::closed());
}

TEST(SocketListener, PathLengthLimit) {
    TempFolder dir;
    std::string base = dir.path() + "/";
    // Pads the name so that the whole path is kMaxPathBytes long: a base of 20 bytes gets 87
    // letters.
    std::string fits = base + std::string(SocketTransport::kMaxPathBytes - base.size(), 's');
    // A Linux socket address has 108 bytes for the path, one of them taken by the terminating
    // zero.
    ASSERT_EQ(fits.size(), 107u);
    EXPECT_TRUE(SocketListener::open(fits));
    auto tooLong = SocketListener::open(fits + "s");
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.failure(), Failure::pathTooLong());
    // The dialling side applies the same limit and reports the length, not a missing listener.
    EXPECT_EQ(SocketTransport(fits + "s").dial(1).failure(), Failure::pathTooLong());
}

TEST(SocketListener, RefusesWhenALiveListenerAnswersAndReplacesAStaleFile) {
    TempFolder dir;
    std::string path = dir / "velmor-helper.sock";
    auto first = SocketListener::open(path);
    ASSERT_TRUE(first);
    auto second = SocketListener::open(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.failure().description(), "refused: another process is listening on " + path);

    // A stale socket file (its listener gone without removing it) is replaced.
    first->reset();
    // Dropping the listener leaves its file on disk, unlike close(), which removes it.
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
    // The file exists but nobody listens behind it, and dialling reports the same failure as for a
    // path with no file.
    EXPECT_EQ(SocketTransport(path).dial(1).failure(), Failure::closed());
    EXPECT_TRUE(SocketListener::open(path));
}

TEST(SocketListener, CloseLeavesAReplacingSocketFileAlone) {
    TempFolder dir;
    std::string path = dir / "velmor-helper.sock";
    auto first = SocketListener::open(path);
    ASSERT_TRUE(first);
    (*first)->close();
    // With its own file still in place, close() removes it.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);

    auto old = SocketListener::open(path);
    ASSERT_TRUE(old);
    ::unlink(path.c_str());
    auto replacing = SocketListener::open(path);
    ASSERT_TRUE(replacing);
    (*old)->close();
    // The path now names the newer listener's file, so closing the older one must not remove it by
    // name alone.
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    // A closed listener answers closed, not a timeout.
    EXPECT_EQ((*old)->accept(10).failure(), Failure::closed());
}

TEST(SocketListener, RefusesAFolderOthersCanEnter) {
    TempFolder dir;
    ::chmod(dir.path().c_str(), 0777);
    // The folder's mode alone is the ground for refusal, as no socket file exists in it yet.
    auto listener = SocketListener::open(dir / "velmor-helper.sock");
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.failure().kind(), Failure::Kind::Refused);
}

TEST(SocketTransport, DialWhereNobodyListens) {
    TempFolder dir;
    // No file was ever made at this path.
    EXPECT_EQ(SocketTransport(dir / "none.sock").dial(1).failure(), Failure::closed());
}

}  // namespace
}  // namespace velmor
