/*
 * Creates session keys from random bytes or hex text and overwrites the working buffers once the
 * key object holds its own copy.
 */
#include "shared/agent/SessionSecret.h"

#include <string.h>

#include "shared/link/HelperWire.h"
#include "shared/link/HmacSha256.h"

namespace velmor {

SessionSecret::~SessionSecret() {
    // explicit_bzero, because a compiler may drop a plain memset on memory that is about to die.
    // Each copy of a secret wipes its own array.
    explicit_bzero(m_bytes.data(), m_bytes.size());
}

SessionSecret SessionSecret::generate() {
    Bytes bytes{};
    HelperWire::fillRandom(bytes.data(), bytes.size());
    SessionSecret secret(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    return secret;
}

std::optional<SessionSecret> SessionSecret::fromHex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    auto decoded = HelperWire::unhex(text);
    // The copy below writes into a fixed array of 32 bytes, so the decoded length must match
    // exactly.
    if (!decoded || decoded->size() != 32) return std::nullopt;
    Bytes bytes{};
    std::copy(decoded->begin(), decoded->end(), bytes.begin());
    explicit_bzero(decoded->data(), decoded->size());
    SessionSecret secret(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    return secret;
}

std::string SessionSecret::hex() const {
    return HelperWire::hex(m_bytes.data(), m_bytes.size());
}

bool SessionSecret::operator==(const SessionSecret& other) const {
    return HmacSha256::same(m_bytes.data(), other.m_bytes.data(), m_bytes.size());
}

}  // namespace velmor
