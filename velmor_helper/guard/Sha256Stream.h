#pragma once
// SHA-256 over a stream of pieces (Nettle), for file digests and folder prints, which are
// too large to hold at once. One instance per digest; not shared between threads.

#include <memory>
#include <string>
#include <string_view>

namespace velmor {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(std::string_view piece);
    // 64 lower-case hexadecimal digits; the stream is finished afterwards.
    std::string hexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmor
