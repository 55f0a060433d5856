#pragma once
// Small fixtures for the link tests: a connected pair of channels.

#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "shared/link/SocketChannel.h"
#include "tests/support/TempFolder.h"

namespace velmor::testing {

// Two ends of one socketpair, each a SocketChannel; `rawB` keeps B's fd for byte-level writes.
struct ChannelPair {
    std::shared_ptr<SocketChannel> a;
    std::shared_ptr<SocketChannel> b;
};

inline ChannelPair makeChannelPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    return {std::make_shared<SocketChannel>(fds[0]), std::make_shared<SocketChannel>(fds[1])};
}

// One end as a channel, the other as a raw descriptor the test writes bytes to.
struct RawPair {
    std::shared_ptr<SocketChannel> channel;
    int raw = -1;
    ~RawPair() {
        if (raw >= 0) ::close(raw);
    }
};

inline std::unique_ptr<RawPair> makeRawPair(double bodyWaitSeconds = SocketChannel::kBodyWaitSeconds) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto pair = std::make_unique<RawPair>();
    pair->channel = std::make_shared<SocketChannel>(fds[0], bodyWaitSeconds);
    pair->raw = fds[1];
    return pair;
}

inline void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

inline std::string lengthPrefix(std::uint32_t length) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (24 - 8 * i)));
    return out;
}

}  // namespace velmor::testing
