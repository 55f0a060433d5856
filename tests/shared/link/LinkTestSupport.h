#pragma once
// Small fixtures for the link tests: a private temporary folder and a connected pair of channels.

#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "shared/link/SocketChannel.h"

namespace velmor::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/vlink-XXXXXX";
        m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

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
