// Attacks on a paired link: each is refused with its fixed failure and leaves the seal's counters
// where they were, so the honest frames after it (if the owner kept the link) would still check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <future>

#include "shared/link/FrameCodec.h"
#include "shared/link/HelperHandshake.h"
#include "shared/link/SocketListener.h"
#include "shared/link/SocketTransport.h"
#include "tests/shared/link/LinkTestSupport.h"

namespace velmor {
namespace {

using Failure = HelperWire::Failure;

// Takes one whole frame off the socket without touching any seal, and returns it with its 4-byte
// length still in front so it can be sent again unchanged. The length is big-endian: 00 00 01 02
// gives 258. A short read gives an empty string.
std::string readRawFrame(int fd) {
    std::uint8_t header[4];
    if (::recv(fd, header, 4, MSG_WAITALL) != 4) return {};
    std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                           std::uint32_t(header[2]) << 8 | header[3];
    std::string rest(length, '\0');
    if (::recv(fd, rest.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return {};
    return std::string(reinterpret_cast<char*>(header), 4) + rest;
}

class PairedLink : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = testing::makeChannelPair();
        helper = pair.a;
        app = pair.b;
        // Each side of the handshake waits for the other, so dial runs on its own thread while
        // answer runs here; one after the other on a single thread would block.
        auto dialling =
            std::async(std::launch::async, [&] { return HelperHandshake::dial(*helper, secret, 9, "/h"); });
        ASSERT_TRUE(HelperHandshake::answer(*app, secret));
        ASSERT_TRUE(dialling.get());
    }

    // The exact bytes the helper would send next, made with its own seal.
    std::string helperBytes(const std::string& kind) {
        HelperFrame f;
        f.kind = kind;
        // Encoding moves the helper's sending count on even if the bytes are never written. Call
        // this in the order the frames should count, and expect a gap if a result is thrown away.
        return *FrameCodec::encode(f, helper->sealing().get());
    }

    LaunchSecret secret = LaunchSecret::generate();
    std::shared_ptr<SocketChannel> helper;
    std::shared_ptr<SocketChannel> app;
};

TEST_F(PairedLink, ReplayedFrameIsRefused) {
    std::string first = helperBytes("cards");
    testing::writeAll(helper->fd(), first);
    ASSERT_EQ(app->receive(1)->kind, "cards");
    testing::writeAll(helper->fd(), first);
    EXPECT_EQ(app->receive(1).failure(), Failure::proofFailed());
    EXPECT_EQ(app->sealing()->received(), 1u);
}

TEST_F(PairedLink, ReorderedAndDroppedFramesAreRefused) {
    std::string first = helperBytes("one");
    std::string second = helperBytes("two");
    testing::writeAll(helper->fd(), second);
    // The second frame was sealed for position 1 while the app still expects position 0. The
    // refusal consumes the frame but not the position, which is why the first frame passes
    // afterwards.
    EXPECT_EQ(app->receive(1).failure(), Failure::proofFailed());
    EXPECT_EQ(app->sealing()->received(), 0u);
    testing::writeAll(helper->fd(), first);
    EXPECT_EQ(app->receive(1)->kind, "one");
}

TEST_F(PairedLink, ReflectedFrameIsRefused) {
    HelperFrame request;
    request.kind = "request";
    request.id = 1;
    ASSERT_TRUE(app->send(request));
    std::string sent = readRawFrame(helper->fd());
    ASSERT_FALSE(sent.empty());
    testing::writeAll(helper->fd(), sent);  // bounce the app's own frame back to it
    // Both directions stand at count 0 here, so the count alone would not tell them apart; the
    // proof also has to depend on which side sealed the frame.
    EXPECT_EQ(app->receive(1).failure(), Failure::proofFailed());
}

TEST_F(PairedLink, UnsealedAndForgedFramesAreRefused) {
    HelperFrame f;
    f.kind = "cards";
    std::string body = *f.body();
    // The body goes out with no tag. At 16 bytes it is shorter than a 32-byte tag, and the failure
    // must still be proofFailed, not malformed.
    testing::writeAll(helper->fd(), testing::lengthPrefix(body.size()) + body);
    EXPECT_EQ(app->receive(1).failure(), Failure::proofFailed());

    std::string forged = helperBytes("cards");
    // Bytes 0 to 3 hold the length and 4 to 35 the tag, so index 10 leaves the framing intact.
    forged[10] ^= 0x01;  // one bit of the tag
    testing::writeAll(helper->fd(), forged);
    EXPECT_EQ(app->receive(1).failure(), Failure::proofFailed());
    EXPECT_EQ(app->sealing()->received(), 0u);
}

TEST_F(PairedLink, OversizedMalformedAndStalledFramesAreRefused) {
    // Only the length is written: the refusal must come from the number itself, without waiting
    // for a body.
    testing::writeAll(helper->fd(), testing::lengthPrefix(HelperFrame::kMaxFrameLength + 1));
    EXPECT_EQ(app->receive(1).failure(), Failure::tooLarge());

    auto raw = testing::makeRawPair();
    testing::writeAll(raw->raw, std::string("\0\0\0", 3));  // stalls inside the length
    // The peer stays open and silent, yet this is not timedOut: once part of a frame has arrived,
    // a stall counts as a malformed frame.
    EXPECT_EQ(raw->channel->receive(0.3).failure(), Failure::malformed());
}

TEST_F(PairedLink, SealedBodyThatIsNotAFrameIsMalformed) {
    std::string body = "{\"no\":\"kind\"}";
    // Sealing by hand gives a valid tag over a bad body, so the proof passes and only the JSON
    // decoding, which requires kind, can refuse it.
    Digest32 tag = helper->sealing()->sealNext(body);
    testing::writeAll(helper->fd(),
                      testing::lengthPrefix(32 + body.size()) + std::string(bytesView(tag)) + body);
    EXPECT_EQ(app->receive(1).failure(), Failure::malformed());
}

// Connections from another user: needs root to become that user.
class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    }
    static constexpr uid_t kNobody = 65534;
};

TEST_F(OtherUser, ListenerDropsTheirConnectionsWithoutAWord) {
    test::TempFolder dir;
    std::string path = dir / "velmor-helper.sock";
    auto listener = SocketListener::open(path);
    ASSERT_TRUE(listener);
    // Open the door for the test only; the real folder stays 0700.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(path.c_str(), 0666);
    int sync[2];
    ASSERT_EQ(::pipe(sync), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(sync[0]);
        // The group goes first, because after setuid the process may no longer change it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto addr = SocketTransport::address(path);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0)
            ::_exit(3);
        // The prefix 0x10 is 16, the length of the JSON. sizeof counts past the zero bytes, where
        // strlen would stop at once; the 1 taken off is the terminator.
        const char hello[] = "\0\0\0\x10{\"kind\":\"hello\"}";
        (void)::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL);
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, 0);  // closed (or reset): no byte ever comes
        ::_exit(n <= 0 ? 0 : 4);
    }
    ::close(sync[1]);
    // The call itself succeeds but holds no channel: a dropped stranger is not a listener failure.
    auto accepted = (*listener)->accept(3000);
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(*accepted);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(sync[0]);
    // Exit code 0 means the child did connect and then read no byte; 2, 3 and 4 mark the step that
    // went wrong.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OtherUser, DiallingTheirSocketFailsAsPeerNotUser) {
    test::TempFolder dir;
    std::string folder = dir / "theirs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    ::chmod(dir.path().c_str(), 0711);
    std::string path = folder + "/velmor-helper.sock";
    // The ready pipe holds the dial back until the child listens; the done pipe keeps the child,
    // and so its socket, alive until the dial is over.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto addr = SocketTransport::address(path);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0)
            ::_exit(3);
        ::chmod(path.c_str(), 0666);
        ::listen(fd, 1);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) != 1) ::_exit(4);
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto dialled = SocketTransport(path).dial(1);
    // Releases the child before waitpid, which would otherwise never return. The checks on the
    // dial come last, so a failed assert cannot leave the child behind.
    EXPECT_EQ(::write(done[1], &byte, 1), 1);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    ASSERT_FALSE(dialled);
    EXPECT_EQ(dialled.failure(), Failure::peerNotUser());
}

}  // namespace
}  // namespace velmor
