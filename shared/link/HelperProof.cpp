/*
 * Makes and checks the handshake's proof texts. The prover's make and the other side's check run
 * the same HMAC over the bytes that message lays out, so they agree only when both pass the
 * prover's nonce first and the checker's second.
 */
#include "shared/link/HelperProof.h"

#include "shared/link/HelperWire.h"

namespace velmor {

static_assert(HelperProof::kPrefix.size() == 22);

std::string_view HelperProof::word(Role role) {
    switch (role) {
        case Role::App:
            return "app";
        case Role::Helper:
            return "helper";
        case Role::Shim:
            return "shim";
        case Role::Door:
            return "door";
    }
    // Reached only by a value outside the enum.
    return "app";
}

std::optional<Nonce> HelperProof::nonce(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto bytes = HelperWire::unhex(*text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Nonce out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

Nonce HelperProof::freshNonce() {
    Nonce out{};
    HelperWire::fillRandom(out.data(), out.size());
    return out;
}

std::string HelperProof::message(Role role, const Nonce& mine, const Nonce& theirs,
                                 std::string_view session) {
    std::string out;
    // The 8 covers the longest role word, "helper" (6), with the space and the newline; the two
    // nonces take 64 of the 65.
    out.reserve(kPrefix.size() + 8 + session.size() + 65);
    out.append(kPrefix);
    out.append(word(role));
    out.push_back(' ');
    out.append(session);
    out.push_back('\n');
    // The nonces fill a fixed 64 bytes at the end, so a session of any length cannot shift bytes
    // into them unnoticed.
    out.append(bytesView(theirs));
    out.append(bytesView(mine));
    return out;
}

std::string HelperProof::make(const SecretBytes& secret, Role role, const Nonce& mine, const Nonce& theirs,
                              std::string_view session) {
    auto tag = HmacSha256::oneShot(secret.data(), secret.size(), {message(role, mine, theirs, session)});
    return HelperWire::hex(tag);
}

bool HelperProof::check(const std::optional<std::string>& proof, const SecretBytes& secret, Role role,
                        const Nonce& proversNonce, const Nonce& checkersNonce, std::string_view session) {
    if (!proof) return false;
    auto got = HelperWire::unhex(*proof);
    // The length must be settled before the comparison below, which reads 32 bytes from both
    // buffers.
    if (!got || got->size() != 32) return false;
    auto want = HmacSha256::oneShot(secret.data(), secret.size(),
                                    {message(role, proversNonce, checkersNonce, session)});
    return HmacSha256::same(got->data(), want.data(), want.size());
}

}  // namespace velmor
