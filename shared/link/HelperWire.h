#pragma once
// The one error of the helper link and the shim door, and three small byte helpers shared by both
// programs. Every failure of the sockets, the seal and the handshakes is a Failure; its text is a
// fixed English sentence that both sides log and that tests compare. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class HelperWire {
public:
    class Failure {
    public:
        enum class Kind {
            Io,
            Refused,
            Closed,
            TimedOut,
            TooLarge,
            Malformed,
            PeerNotUser,
            PathTooLong,
            ProofFailed
        };

        static Failure io(int err) { return Failure(Kind::Io, err, {}); }
        static Failure refused(std::string reason) { return Failure(Kind::Refused, 0, std::move(reason)); }
        static Failure closed() { return Failure(Kind::Closed, 0, {}); }
        static Failure timedOut() { return Failure(Kind::TimedOut, 0, {}); }
        static Failure tooLarge() { return Failure(Kind::TooLarge, 0, {}); }
        static Failure malformed() { return Failure(Kind::Malformed, 0, {}); }
        static Failure peerNotUser() { return Failure(Kind::PeerNotUser, 0, {}); }
        static Failure pathTooLong() { return Failure(Kind::PathTooLong, 0, {}); }
        static Failure proofFailed() { return Failure(Kind::ProofFailed, 0, {}); }

        Kind kind() const { return m_kind; }
        int error() const { return m_errno; }
        const std::string& reason() const { return m_reason; }
        // The fixed sentence, e.g. "the other side closed the link".
        std::string description() const;

        // Equal when the kinds match and, for io, the errno and, for refused, the reason.
        bool operator==(const Failure& other) const;

    private:
        Failure(Kind kind, int err, std::string reason)
            : m_kind(kind), m_errno(err), m_reason(std::move(reason)) {}

        Kind m_kind;
        int m_errno;
        std::string m_reason;
    };

    // Two lowercase hex digits per byte, no separator.
    static std::string hex(const std::uint8_t* data, std::size_t size);
    template <typename Bytes>
    static std::string hex(const Bytes& bytes) {
        return hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // Lowercase hex only, an even number of digits; the empty text gives zero bytes.
    static std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);
    // Bytes from the system's secure generator. A generator failure ends the process: going on
    // with weaker bytes would weaken every secret and nonce made from them.
    static std::vector<std::uint8_t> randomBytes(std::size_t count);
    static void fillRandom(std::uint8_t* data, std::size_t size);
};

inline std::ostream& operator<<(std::ostream& out, const HelperWire::Failure& failure) {
    return out << failure.description();
}

}  // namespace velmor
