#pragma once
// The seal of one channel after its handshake: every frame carries HMAC-SHA256(key, direction
// word, 8-byte big-endian counter, body) in front of its body. The counters of both directions
// start at 0 and grow by one per frame, so a replayed, reordered, dropped or altered frame fails
// the check, and the direction words differ, so a frame reflected back to its sender fails too.
// The key is HMAC-SHA256(secret, label, dialler's nonce, answerer's nonce), new for every link.
//
// Thread use: one sender at a time (the channel's send lock) and one reader; the counters are
// guarded by the seal's own lock, held only while a tag is made or checked with its update.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "shared/link/HelperProof.h"
#include "shared/link/WireResult.h"

namespace velmor {

class FrameSeal {
public:
    // 31 ASCII bytes, mixed in first when the frame key is derived.
    static constexpr std::string_view kKeyLabel = "velmor helper link frame key v2";
    // The direction word of the side that dialled (7 bytes) and of the side that answered (8).
    static constexpr std::string_view kDialledWord = "dialled";
    static constexpr std::string_view kAnsweredWord = "answered";

    FrameSeal(const SecretBytes& secret, const Nonce& diallerNonce, const Nonce& answererNonce,
              bool iDialled);

    // The tag of the next frame this side sends; the send counter moves on.
    Digest32 sealNext(std::string_view body);
    // Tag and body in; the body (a view into `framed`) out, or proofFailed with the receive
    // counter left as it was.
    WireResult<std::string_view> open(std::string_view framed);

    std::uint64_t sent() const;
    std::uint64_t received() const;

private:
    Digest32 mac(std::string_view word, std::uint64_t counter, std::string_view body) const;

    // Constant after construction.
    std::unique_ptr<HmacSha256> m_key;
    std::string_view m_sending;
    std::string_view m_receiving;

    // Guarded by m_lock.
    mutable std::mutex m_lock;
    std::uint64_t m_sent = 0;
    std::uint64_t m_received = 0;
};

}  // namespace velmor
