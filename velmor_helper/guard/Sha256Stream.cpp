#include "velmor_helper/guard/Sha256Stream.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "shared/link/HelperWire.h"

namespace velmor {

struct Sha256Stream::Impl {
    EVP_MD_CTX* context = nullptr;
};

Sha256Stream::Sha256Stream() : m_impl(std::make_unique<Impl>()) {
    m_impl->context = EVP_MD_CTX_new();
    // Without a digest context nothing the guard pins could be checked; this cannot go on.
    if (!m_impl->context || EVP_DigestInit_ex(m_impl->context, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(m_impl->context);
}

void Sha256Stream::add(std::string_view piece) {
    if (!piece.empty()) EVP_DigestUpdate(m_impl->context, piece.data(), piece.size());
}

std::string Sha256Stream::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_impl->context, digest, &length);
    return HelperWire::hex(digest, length);
}

}  // namespace velmor
