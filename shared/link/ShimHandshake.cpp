/*
 * Runs both ends of a four-frame exchange, hello, challenge, proof and welcome, in which each side
 * shows that it holds the session's secret. Each side adds a fresh nonce, and every proof is made
 * from both nonces and the session id. The door proves itself first, so the dialler gives its own
 * proof only to a peer that has passed. Both ends install the seal between proof and welcome.
 */
#include "shared/link/ShimHandshake.h"

#include <string.h>

#include "shared/link/HelperProof.h"

namespace velmor {

using Failure = HelperWire::Failure;
using Role = HelperProof::Role;

WireResult<void> ShimHandshake::dial(HelperChannel& channel, const std::string& session,
                                     const SecretBytes& secret) {
    Nonce shimNonce = HelperProof::freshNonce();
    HelperFrame hello;
    hello.kind = "hello";
    hello.role = std::string(HelperProof::word(Role::Shim));
    hello.wire = HelperFrame::kWireVersion;
    hello.session = session;
    hello.nonce = HelperWire::hex(shimNonce);
    if (auto sent = channel.send(hello); !sent) return sent.failure();

    auto challenge = channel.receive(kStepWait);
    if (!challenge) return challenge.failure();
    auto doorNonce = HelperProof::nonce(challenge->nonce);
    if (challenge->kind != "challenge" || !doorNonce) return Failure::proofFailed();
    // A peer that only echoes the shim's nonce back is turned down before its proof is looked at.
    if (HmacSha256::same(doorNonce->data(), shimNonce.data(), shimNonce.size()))
        return Failure::proofFailed();
    // The prover's nonce goes first and the other side's second, here door then shim. make() and
    // check() must agree on this order at both ends.
    if (!HelperProof::check(challenge->proof, secret, Role::Door, *doorNonce, shimNonce, session))
        return Failure::proofFailed();

    HelperFrame proof;
    proof.kind = "proof";
    proof.proof = HelperProof::make(secret, Role::Shim, shimNonce, *doorNonce, session);
    if (auto sent = channel.send(proof); !sent) return sent.failure();
    // Installed any earlier, the seal would cover the proof frame, which the door must read before
    // it has a seal. The nonces go in shim, door order at both ends; only the last argument
    // differs.
    channel.installSeal(std::make_shared<FrameSeal>(secret, shimNonce, *doorNonce, true));

    auto welcome = channel.receive(kStepWait);
    if (!welcome) return welcome.failure();
    if (welcome->kind != "welcome") return Failure::refused(welcome->why.value_or("not welcomed"));
    return {};
}

WireResult<std::string> ShimHandshake::answer(HelperChannel& channel, const SecretLookup& secretFor) {
    auto hello = channel.receive(kHelloWait);
    if (!hello) return hello.failure();
    auto shimNonce = HelperProof::nonce(hello->nonce);
    if (hello->kind != "hello" || hello->role != std::string(HelperProof::word(Role::Shim)) ||
        hello->wire != HelperFrame::kWireVersion || !hello->session || !shimNonce)
        return Failure::malformed();
    const std::string session = *hello->session;
    // An empty lookup function counts as an unknown session, and both fail just as a wrong proof
    // does.
    std::optional<SecretBytes> secret = secretFor ? secretFor(session) : std::nullopt;
    if (!secret) return Failure::proofFailed();

    // Wipes the secret on every return below. It refers into `secret`, so it must be declared
    // after it and thus be destroyed before it.
    struct Wipe {
        SecretBytes& bytes;
        ~Wipe() { explicit_bzero(bytes.data(), bytes.size()); }
    } wipe{*secret};

    Nonce doorNonce = HelperProof::freshNonce();
    HelperFrame challenge;
    challenge.kind = "challenge";
    challenge.nonce = HelperWire::hex(doorNonce);
    challenge.proof = HelperProof::make(*secret, Role::Door, doorNonce, *shimNonce, session);
    if (auto sent = channel.send(challenge); !sent) return sent.failure();

    auto proof = channel.receive(kStepWait);
    if (!proof) return proof.failure();
    if (proof->kind != "proof" ||
        !HelperProof::check(proof->proof, *secret, Role::Shim, *shimNonce, doorNonce, session))
        return Failure::proofFailed();

    // In place before welcome goes out, because the dialler already has its seal when it waits for
    // that frame.
    channel.installSeal(std::make_shared<FrameSeal>(*secret, *shimNonce, doorNonce, false));
    HelperFrame welcome;
    welcome.kind = "welcome";
    if (auto sent = channel.send(welcome); !sent) return sent.failure();
    return session;
}

}  // namespace velmor
