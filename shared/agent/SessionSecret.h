#pragma once
// The per-session key of the shim door: 32 random bytes made for each hosted session. The bytes
// never print: every text form is "SessionSecret(hidden)"; only hex() gives them out, for the
// run's key file and the shim handshake. Compared in constant time. Plain value; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velmor {

class SessionSecret {
public:
    using Bytes = std::array<std::uint8_t, 32>;

    explicit SessionSecret(const Bytes& bytes) : m_bytes(bytes) {}
    SessionSecret(const SessionSecret&) = default;
    SessionSecret& operator=(const SessionSecret&) = default;
    ~SessionSecret();

    // 32 fresh bytes from the secure generator.
    static SessionSecret generate();
    // Exactly 64 lowercase hex characters; anything else gives nothing.
    static std::optional<SessionSecret> fromHex(std::string_view text);

    const Bytes& bytes() const { return m_bytes; }
    // 64 lowercase hex characters: the key file's text and the handshake's key. Never log it.
    std::string hex() const;
    std::string description() const { return "SessionSecret(hidden)"; }

    bool operator==(const SessionSecret& other) const;

private:
    Bytes m_bytes;
};

inline std::ostream& operator<<(std::ostream& out, const SessionSecret& secret) {
    return out << secret.description();
}

// GoogleTest prints values through this, so a failed comparison cannot leak the bytes either.
inline void PrintTo(const SessionSecret& secret, std::ostream* out) {
    *out << secret.description();
}

}  // namespace velmor
