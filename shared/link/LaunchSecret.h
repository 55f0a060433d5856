#pragma once
// The 32 secret bytes that the application makes for each helper start and hands to the helper
// once, as the first line of its standard input. They key every proof of the link handshake and
// the frame key. The bytes never print: every text form is "LaunchSecret(hidden)". Plain value;
// any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velmor {

using SecretBytes = std::array<std::uint8_t, 32>;

class LaunchSecret {
public:
    explicit LaunchSecret(const SecretBytes& bytes) : m_bytes(bytes) {}
    LaunchSecret(const LaunchSecret&) = default;
    LaunchSecret& operator=(const LaunchSecret&) = default;
    ~LaunchSecret();

    // 32 fresh bytes from the secure generator.
    static LaunchSecret generate();
    // The helper's reading of its first stdin line: white space trimmed at both ends, then exactly
    // 64 lowercase hex characters; anything else gives nothing.
    static std::optional<LaunchSecret> fromStdinLine(std::string_view line);

    const SecretBytes& bytes() const { return m_bytes; }
    // 64 lowercase hex characters and one newline: the line handed to the runner.
    std::string stdinLine() const;
    std::string description() const { return "LaunchSecret(hidden)"; }

    bool operator==(const LaunchSecret& other) const;

private:
    SecretBytes m_bytes;
};

inline std::ostream& operator<<(std::ostream& out, const LaunchSecret& secret) {
    return out << secret.description();
}

}  // namespace velmor
