#include "shared/link/HmacSha256.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <cstdio>
#include <cstdlib>

namespace velmor {

namespace {

// OpenSSL fails here only when the library itself is broken; a tag made from a half-set context
// would be worse than stopping.
[[noreturn]] void cryptoBroken() {
    std::fputs("velmor: OpenSSL's HMAC-SHA256 is not usable\n", stderr);
    std::abort();
}

struct MacDeleter {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};

EVP_MAC* hmacAlgorithm() {
    static std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) cryptoBroken();
    return mac.get();
}

}  // namespace

struct HmacSha256::Impl {
    EVP_MAC_CTX* keyed = nullptr;
};

HmacSha256::HmacSha256(const std::uint8_t* key, std::size_t keySize) : m_impl(std::make_unique<Impl>()) {
    m_impl->keyed = EVP_MAC_CTX_new(hmacAlgorithm());
    if (!m_impl->keyed) cryptoBroken();
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_END};
    if (EVP_MAC_init(m_impl->keyed, key, keySize, params) != 1) cryptoBroken();
}

HmacSha256::~HmacSha256() {
    EVP_MAC_CTX_free(m_impl->keyed);
}

Digest32 HmacSha256::of(std::initializer_list<std::string_view> pieces) const {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(m_impl->keyed);
    if (!ctx) cryptoBroken();
    for (auto piece : pieces) {
        if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) != 1)
            cryptoBroken();
    }
    Digest32 out{};
    std::size_t written = 0;
    if (EVP_MAC_final(ctx, out.data(), &written, out.size()) != 1 || written != out.size()) cryptoBroken();
    EVP_MAC_CTX_free(ctx);
    return out;
}

Digest32 HmacSha256::oneShot(const std::uint8_t* key, std::size_t keySize,
                             std::initializer_list<std::string_view> pieces) {
    return HmacSha256(key, keySize).of(pieces);
}

Digest32 HmacSha256::sha256(std::string_view data) {
    Digest32 out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) cryptoBroken();
    return out;
}

bool HmacSha256::same(const Digest32& a, const Digest32& b) {
    return same(a.data(), b.data(), a.size());
}

bool HmacSha256::same(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace velmor
