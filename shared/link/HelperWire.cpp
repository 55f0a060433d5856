/*
 * Puts link failures into words, converts bytes to and from hex text, and draws random bytes from
 * the kernel. unhex takes exactly the form hex writes, so bytes survive the round trip and an
 * accepted text has only one spelling.
 */
#include "shared/link/HelperWire.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmor {

std::string HelperWire::Failure::description() const {
    switch (m_kind) {
        case Kind::Io:
            return "a socket call failed (errno " + std::to_string(m_errno) + ")";
        case Kind::Refused:
            return "refused: " + m_reason;
        case Kind::Closed:
            return "the other side closed the link";
        case Kind::TimedOut:
            return "the other side did not answer in time";
        case Kind::TooLarge:
            return "a frame was over the size limit";
        case Kind::Malformed:
            return "a frame was not the expected JSON";
        case Kind::PeerNotUser:
            return "the other side is not this user's process";
        case Kind::PathTooLong:
            return "the socket path is too long";
        case Kind::ProofFailed:
            return "the other side did not prove the secret";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks its sentence; this
    // line serves only values outside the enum.
    return "the other side closed the link";
}

// Only io and refused carry a detail of their own; for the other kinds the factories store 0 and
// an empty reason, so the kind alone decides.
bool HelperWire::Failure::operator==(const Failure& other) const {
    if (m_kind != other.m_kind) return false;
    if (m_kind == Kind::Io) return m_errno == other.m_errno;
    if (m_kind == Kind::Refused) return m_reason == other.m_reason;
    return true;
}

std::string HelperWire::hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // The high half goes first: the byte 0xa7 becomes "a7".
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0f];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> HelperWire::unhex(std::string_view text) {
    // Without this, the last digit of an odd text would be dropped silently by the halving below.
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = digit(text[2 * i]);
        int low = digit(text[2 * i + 1]);
        // One bad digit, an uppercase one included, rejects the whole text. The test must precede
        // the shift, since -1 is no digit value.
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

std::vector<std::uint8_t> HelperWire::randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    fillRandom(out.data(), out.size());
    return out;
}

void HelperWire::fillRandom(std::uint8_t* data, std::size_t size) {
    // The kernel's generator; it blocks only until it is seeded at boot.
    while (size > 0) {
        // The kernel may hand over fewer bytes than asked: if 20 of 32 arrive, the next round asks
        // for the remaining 12. A signal before any byte arrives just repeats the call, and a size
        // of zero makes no call.
        ssize_t n = ::getrandom(data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fputs("velmor: the system's random generator failed\n", stderr);
            std::abort();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace velmor
