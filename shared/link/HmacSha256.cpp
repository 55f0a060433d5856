#include "shared/link/HmacSha256.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <string.h>

namespace velmor {

// Nettle: a small library that needs no start-up of its own, so a program that checks one tag
// (the guard hook, before every tool call) pays little to load it.
struct HmacSha256::Impl {
    hmac_sha256_ctx keyed;
};

HmacSha256::HmacSha256(const std::uint8_t* key, std::size_t keySize) : m_impl(std::make_unique<Impl>()) {
    hmac_sha256_set_key(&m_impl->keyed, keySize, key);
}

HmacSha256::~HmacSha256() {
    explicit_bzero(&m_impl->keyed, sizeof m_impl->keyed);
}

Digest32 HmacSha256::of(std::initializer_list<std::string_view> pieces) const {
    hmac_sha256_ctx ctx = m_impl->keyed;
    for (auto piece : pieces)
        hmac_sha256_update(&ctx, piece.size(), reinterpret_cast<const std::uint8_t*>(piece.data()));
    Digest32 out{};
    hmac_sha256_digest(&ctx, out.size(), out.data());
    explicit_bzero(&ctx, sizeof ctx);
    return out;
}

Digest32 HmacSha256::oneShot(const std::uint8_t* key, std::size_t keySize,
                             std::initializer_list<std::string_view> pieces) {
    return HmacSha256(key, keySize).of(pieces);
}

Digest32 HmacSha256::sha256(std::string_view data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    Digest32 out{};
    sha256_digest(&ctx, out.size(), out.data());
    return out;
}

bool HmacSha256::same(const Digest32& a, const Digest32& b) {
    return same(a.data(), b.data(), a.size());
}

bool HmacSha256::same(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    return memeql_sec(a, b, size) != 0;
}

}  // namespace velmor
