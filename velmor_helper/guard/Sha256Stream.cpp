/*
 * Keeps a Nettle hash context behind a pointer, so the class can be used without Nettle's header;
 * the constructor readies it, add feeds it and hexDigest closes it.
 */
#include "velmor_helper/guard/Sha256Stream.h"

#include <nettle/sha2.h>

#include "shared/link/HelperWire.h"

namespace velmor {

struct Sha256Stream::Impl {
    sha256_ctx context;
};

Sha256Stream::Sha256Stream() : m_impl(std::make_unique<Impl>()) {
    sha256_init(&m_impl->context);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view piece) {
    // An empty view may carry a null data pointer, so it is not passed on.
    if (!piece.empty())
        sha256_update(&m_impl->context, piece.size(), reinterpret_cast<const std::uint8_t*>(piece.data()));
}

std::string Sha256Stream::hexDigest() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&m_impl->context, sizeof digest, digest);
    return HelperWire::hex(digest, sizeof digest);
}

}  // namespace velmor
