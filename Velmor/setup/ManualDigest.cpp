/*
 * Hashes the bytes with SHA-256 and writes each digest byte as two hex digits, high half first, so
 * 0x3f becomes "3f".
 */
#include "Velmor/setup/ManualDigest.h"

#include "shared/link/HmacSha256.h"

namespace velmor {

std::string manualDigest(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto digest = HmacSha256::sha256(bytes);
    std::string out;
    out.reserve(64);
    for (auto byte : digest) {
        out += kHex[(byte >> 4) & 0xF];
        out += kHex[byte & 0xF];
    }
    return out;
}

}  // namespace velmor
