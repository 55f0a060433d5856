/*
 * Makes a 32-byte secret from random bytes or from one line of hex text, and writes it back out as
 * such a line. Both ways in fill a local array, copy it into the object and then wipe the local;
 * the destructor wipes the object's own bytes, so every copy of a LaunchSecret cleans up after
 * itself.
 */
#include "shared/link/LaunchSecret.h"

#include <string.h>

#include "shared/link/HelperWire.h"
#include "shared/link/HmacSha256.h"

namespace velmor {

namespace {

// ASCII white space and line ends.
bool isTrimmed(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// UTF-8 forms of the Unicode white-space and line-end characters beyond ASCII, also forgiven at
// the ends of the line.
constexpr std::string_view kWideSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                            "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                            "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                            "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                            "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Each round strips at most one ASCII character, then tries every wide form at both ends, until a
// round changes nothing. With a space and C2 A0 before "ab" and a newline after, round one drops
// the space and C2 A0, round two the newline, round three nothing. The result still points into
// the caller's text.
std::string_view trimmed(std::string_view text) {
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        if (isTrimmed(static_cast<unsigned char>(text.front()))) {
            text.remove_prefix(1);
            changed = true;
        } else if (isTrimmed(static_cast<unsigned char>(text.back()))) {
            text.remove_suffix(1);
            changed = true;
        }
        for (auto wide : kWideSpaces) {
            if (text.size() >= wide.size() && text.substr(0, wide.size()) == wide) {
                text.remove_prefix(wide.size());
                changed = true;
            }
            // The size test must come first: for a text shorter than the form the subtraction
            // would wrap around and substr() would throw.
            if (text.size() >= wide.size() && text.substr(text.size() - wide.size()) == wide) {
                text.remove_suffix(wide.size());
                changed = true;
            }
        }
    }
    return text;
}

}  // namespace

LaunchSecret::~LaunchSecret() {
    explicit_bzero(m_bytes.data(), m_bytes.size());
}

LaunchSecret LaunchSecret::generate() {
    SecretBytes bytes{};
    HelperWire::fillRandom(bytes.data(), bytes.size());
    LaunchSecret secret(bytes);
    // A plain memset of a local that is not read again may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(bytes.data(), bytes.size());
    return secret;
}

std::optional<LaunchSecret> LaunchSecret::fromStdinLine(std::string_view line) {
    std::string_view text = trimmed(line);
    // An empty or all-blank line ends here too, with size 0.
    if (text.size() != 64) return std::nullopt;
    auto decoded = HelperWire::unhex(text);
    if (!decoded || decoded->size() != 32) return std::nullopt;
    SecretBytes bytes{};
    std::copy(decoded->begin(), decoded->end(), bytes.begin());
    // The decoded buffer is a second copy of the secret, so it is wiped as well as the array.
    explicit_bzero(decoded->data(), decoded->size());
    LaunchSecret secret(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    return secret;
}

std::string LaunchSecret::stdinLine() const {
    return HelperWire::hex(m_bytes) + "\n";
}

bool LaunchSecret::operator==(const LaunchSecret& other) const {
    // Constant time, so the duration does not tell how many leading bytes agree.
    return HmacSha256::same(m_bytes.data(), other.m_bytes.data(), m_bytes.size());
}

}  // namespace velmor
