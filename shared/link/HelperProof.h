#pragma once
// The proofs of the two challenge handshakes (helper link and shim door). Each side proves that
// it holds the shared secret with HMAC-SHA256 over a message naming its role, the session and
// both sides' fresh nonces, its own nonce last, so a proof can neither be replayed on another
// connection nor reflected back as the other side's. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "shared/link/HmacSha256.h"
#include "shared/link/LaunchSecret.h"

namespace velmor {

using Nonce = std::array<std::uint8_t, 32>;

class HelperProof {
public:
    enum class Role { App, Helper, Shim, Door };

    // 22 ASCII bytes ending in a space; every proof message begins with it.
    static constexpr std::string_view kPrefix = "velmor link proof v2: ";

    static std::string_view word(Role role);
    // The 32 bytes a nonce text spells, or nothing when absent, not lowercase hex or not 32 bytes.
    static std::optional<Nonce> nonce(const std::optional<std::string>& text);
    static Nonce freshNonce();
    // prefix, role word, " ", session, "\n", the peer's nonce, the prover's own nonce.
    static std::string message(Role role, const Nonce& mine, const Nonce& theirs, std::string_view session);
    // The proof as sent: 64 lowercase hex characters.
    static std::string make(const SecretBytes& secret, Role role, const Nonce& mine, const Nonce& theirs,
                            std::string_view session);
    // Whether a received proof text is the one the prover with `role` must have made; compared in
    // constant time after decoding.
    static bool check(const std::optional<std::string>& proof, const SecretBytes& secret, Role role,
                      const Nonce& proversNonce, const Nonce& checkersNonce, std::string_view session);
};

}  // namespace velmor
