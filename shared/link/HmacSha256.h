#pragma once
// HMAC-SHA256 from Nettle, keyed once and used for many messages, and the
// constant-time comparison that every check of a tag or proof goes through. An instance is
// constant after construction and may be used from several threads at once (each call works on
// its own copy of the keyed context).

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace velmor {

using Digest32 = std::array<std::uint8_t, 32>;

class HmacSha256 {
public:
    HmacSha256(const std::uint8_t* key, std::size_t keySize);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    // The tag of the concatenation of the pieces.
    Digest32 of(std::initializer_list<std::string_view> pieces) const;

    static Digest32 oneShot(const std::uint8_t* key, std::size_t keySize,
                            std::initializer_list<std::string_view> pieces);
    static Digest32 sha256(std::string_view data);
    // Constant-time equality of two 32-byte values.
    static bool same(const Digest32& a, const Digest32& b);
    static bool same(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

inline std::string_view bytesView(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
template <std::size_t N>
std::string_view bytesView(const std::array<std::uint8_t, N>& bytes) {
    return bytesView(bytes.data(), N);
}

}  // namespace velmor
