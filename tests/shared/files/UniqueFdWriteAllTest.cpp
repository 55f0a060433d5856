/*
 * Exercises descriptor ownership and full writes against real pipes and sockets. UniqueFd is
 * followed through moves, release and reset by asking the kernel whether the number is still open.
 * writeAll is then driven through descriptors it does not own: a pipe too small for the data, a
 * socket with its peer gone, and -1.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"

namespace velmor {
namespace {

// F_GETFD changes nothing and fails once the number is closed, so it works as a plain probe.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    int raw[2];
    ASSERT_EQ(::pipe2(raw, O_CLOEXEC), 0);
    {
        UniqueFd a(raw[0]);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw[0]);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(raw[0]));
        c = std::move(c);  // self-move keeps it
        EXPECT_TRUE(isOpen(raw[0]));
    }
    EXPECT_FALSE(isOpen(raw[0]));
    UniqueFd w(raw[1]);
    // release gives the number up without closing it, so it must be handed back through reset
    // before the empty reset can close it.
    int kept = w.release();
    EXPECT_FALSE(w.valid());
    EXPECT_TRUE(isOpen(kept));
    w.reset(kept);
    w.reset();
    EXPECT_FALSE(isOpen(kept));
}

TEST(WriteAll, WritesMoreThanAPipeHoldsWhileTheReaderDrains) {
    int raw[2];
    ASSERT_EQ(::pipe2(raw, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd r(raw[0]), w(raw[1]);
    const std::string big(1 << 20, 'x');
    std::string got;
    std::thread reader([&] {
        // The reader stops by byte count, because w stays open during join and no end of file
        // would arrive.
        char buf[4096];
        while (got.size() < big.size()) {
            ssize_t n = ::read(r.get(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else
                std::this_thread::yield();
        }
    });
    EXPECT_TRUE(writeAll(w.get(), big).isOk());
    reader.join();
    EXPECT_EQ(got, big);
}

TEST(WriteAll, ClosedSocketPeerIsAnErrorNotASignal) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd a(sv[0]);
    ::close(sv[1]);
    // Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
    Status s = writeAll(a.get(), std::string(100000, 'y'));
    EXPECT_FALSE(s.isOk());
}

TEST(WriteAll, BadDescriptorIsAnError) {
    EXPECT_FALSE(writeAll(-1, "x").isOk());
}

}  // namespace
}  // namespace velmor
