/*
 * Each side proves that it holds the launch secret by answering over both fresh nonces, and then
 * both seal the channel with a key made from the same values. answer and dial are the two halves
 * of one exchange, so a change to the order of steps or to the proof arguments in one must be
 * matched in the other. A failed step returns at once and does not shut the channel down, which is
 * left to the caller.
 */
#include "shared/link/HelperHandshake.h"

#include "shared/link/HelperProof.h"

namespace velmor {

using Failure = HelperWire::Failure;
using Role = HelperProof::Role;

// A hello without a version yields "wire version -1, the app speaks 2".
std::string HelperHandshake::wireRefusal(std::optional<std::int64_t> wire) {
    return "wire version " + std::to_string(wire.value_or(-1)) + ", the app speaks " +
           std::to_string(HelperFrame::kWireVersion);
}

WireResult<HelperHandshake::HelperHello> HelperHandshake::answer(HelperChannel& channel,
                                                                 const LaunchSecret& secret) {
    auto hello = channel.receive(kHelloWait);
    if (!hello) return hello.failure();
    auto helperNonce = HelperProof::nonce(hello->nonce);
    // An absent role compares unequal to the expected word, so it is refused as well.
    if (hello->kind != "hello" || hello->role != std::string(HelperProof::word(Role::Helper)) || !helperNonce)
        return Failure::malformed();
    if (!hello->pid || !hello->executable) return Failure::malformed();
    // An absent version also differs from 2 and is refused. The shape checks come first, so a
    // hello lacking a pid gets no refused frame, whatever its version.
    if (hello->wire != HelperFrame::kWireVersion) {
        std::string why = wireRefusal(hello->wire);
        HelperFrame refused;
        refused.kind = "refused";
        refused.why = why;
        (void)channel.send(refused);
        return Failure::refused(why);
    }

    Nonce appNonce = HelperProof::freshNonce();
    HelperFrame challenge;
    challenge.kind = "challenge";
    challenge.nonce = HelperWire::hex(appNonce);
    // The prover's own nonce goes first: the app's here, the helper's in the proof step. Both
    // sides must keep this order or the check fails.
    challenge.proof = HelperProof::make(secret.bytes(), Role::App, appNonce, *helperNonce, "");
    if (auto sent = channel.send(challenge); !sent) return sent.failure();

    auto proof = channel.receive(kStepWait);
    if (!proof) return proof.failure();
    if (proof->kind != "proof" ||
        !HelperProof::check(proof->proof, secret.bytes(), Role::Helper, *helperNonce, appNonce, ""))
        return Failure::proofFailed();

    // Sealing waits until the proof has passed and comes before the welcome, which therefore takes
    // counter 0. The false marks this side as the one that answered.
    channel.installSeal(std::make_shared<FrameSeal>(secret.bytes(), *helperNonce, appNonce, false));
    HelperFrame welcome;
    welcome.kind = "welcome";
    if (auto sent = channel.send(welcome); !sent) return sent.failure();
    return HelperHello{*hello->pid, *hello->executable, HelperFrame::kWireVersion};
}

WireResult<void> HelperHandshake::dial(HelperChannel& channel, const LaunchSecret& secret, std::int32_t pid,
                                       const std::string& executable) {
    Nonce helperNonce = HelperProof::freshNonce();
    HelperFrame hello;
    hello.kind = "hello";
    hello.role = std::string(HelperProof::word(Role::Helper));
    hello.wire = HelperFrame::kWireVersion;
    hello.nonce = HelperWire::hex(helperNonce);
    hello.pid = pid;
    hello.executable = executable;
    if (auto sent = channel.send(hello); !sent) return sent.failure();

    auto challenge = channel.receive(kStepWait);
    if (!challenge) return challenge.failure();
    // A refusal comes in place of the challenge and carries no nonce, so it is handled before one
    // is demanded.
    if (challenge->kind == "refused") return Failure::refused(challenge->why.value_or("no reason given"));
    auto appNonce = HelperProof::nonce(challenge->nonce);
    if (challenge->kind != "challenge" || !appNonce) return Failure::proofFailed();
    // An answerer that echoes our own nonce is our hello reflected back.
    if (HmacSha256::same(appNonce->data(), helperNonce.data(), helperNonce.size()))
        return Failure::proofFailed();
    // The app has to prove itself before the helper sends its own proof.
    if (!HelperProof::check(challenge->proof, secret.bytes(), Role::App, *appNonce, helperNonce, ""))
        return Failure::proofFailed();

    HelperFrame proof;
    proof.kind = "proof";
    proof.proof = HelperProof::make(secret.bytes(), Role::Helper, helperNonce, *appNonce, "");
    if (auto sent = channel.send(proof); !sent) return sent.failure();
    // The proof must leave untagged, because the app installs its seal after checking it. The seal
    // must be in place before the next receive, because the welcome arrives tagged.
    channel.installSeal(std::make_shared<FrameSeal>(secret.bytes(), helperNonce, *appNonce, true));

    auto welcome = channel.receive(kStepWait);
    if (!welcome) return welcome.failure();
    if (welcome->kind != "welcome") return Failure::refused(welcome->why.value_or("not welcomed"));
    return {};
}

}  // namespace velmor
