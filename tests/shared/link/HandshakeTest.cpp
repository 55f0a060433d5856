/*
 * Runs the two link handshakes, helper to app and shim to door, with both ends real or with one
 * played by hand. The dialler sends a hello with its nonce, the answerer returns a challenge with
 * its own nonce and a proof, and the dialler sends its proof. From then on both ends seal their
 * frames, beginning with the answerer's welcome or refusal. Since each end waits for the other's
 * frames, one of them runs under std::async wherever the exchange goes beyond the hello. The tests
 * check which Failure comes back and, in several cases, that nothing more was sent.
 */
#include <gtest/gtest.h>
#include <future>
#include <thread>

#include "shared/link/HelperHandshake.h"
#include "shared/link/ShimHandshake.h"
#include "shared/link/SocketListener.h"
#include "shared/link/SocketTransport.h"
#include "tests/shared/link/LinkTestSupport.h"

namespace velmor {
namespace {

using Failure = HelperWire::Failure;
using Role = HelperProof::Role;

// A hello good enough to be answered with a challenge. Tests spoil one field at a time, so that a
// refusal can be put down to that field.
HelperFrame helloFrame(const Nonce& nonce) {
    HelperFrame hello;
    hello.kind = "hello";
    hello.role = "helper";
    hello.wire = 2;
    hello.nonce = HelperWire::hex(nonce);
    hello.pid = 4242;
    hello.executable = "/usr/lib/velmor/velmor-helper";
    return hello;
}

TEST(HelperHandshake, BothEndsPairOverARealSocketAndSealTheirFrames) {
    test::TempFolder dir;
    std::string path = dir / "velmor-helper.sock";
    auto listener = SocketListener::open(path);
    ASSERT_TRUE(listener);
    auto secret = LaunchSecret::generate();

    // dial waits for the challenge while answer, on the test's own thread, waits for the hello, so
    // the two cannot run one after the other. Returning the shared channel keeps the helper's end
    // open for the exchange after the handshake; a null return stands for a dial that never
    // connected.
    auto helperSide = std::async(std::launch::async, [&]() -> std::shared_ptr<HelperChannel> {
        auto channel = SocketTransport(path).dial(1);
        if (!channel) return nullptr;
        auto dialled = HelperHandshake::dial(**channel, secret, 4242, "/usr/lib/velmor/velmor-helper");
        EXPECT_TRUE(dialled) << (dialled ? "" : dialled.failure().description());
        return *channel;
    });
    auto accepted = (*listener)->accept(2000);
    ASSERT_TRUE(accepted && *accepted);
    auto hello = HelperHandshake::answer(**accepted, secret);
    ASSERT_TRUE(hello) << hello.failure().description();
    EXPECT_EQ(hello->pid, 4242);
    EXPECT_EQ(hello->executable, "/usr/lib/velmor/velmor-helper");
    EXPECT_EQ(hello->wire, 2);

    auto helper = helperSide.get();
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->sealing());
    HelperFrame request;
    request.kind = "request";
    request.id = 1;
    request.verb = "cards";
    ASSERT_TRUE((*accepted)->send(request));
    auto got = helper->receive(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, request);
    HelperFrame reply;
    reply.kind = "reply";
    reply.id = 1;
    reply.ok = true;
    ASSERT_TRUE(helper->send(reply));
    EXPECT_EQ(*(*accepted)->receive(1), reply);
    // The hello and the proof went out before the seal was in place, so the reply is the first
    // frame it counts.
    EXPECT_EQ(helper->sealing()->sent(), 1u);  // the helper's first sealed frame carried counter 0
}

TEST(HelperHandshake, AWrongSecretFailsBothSides) {
    auto pair = testing::makeChannelPair();
    auto helper = std::async(std::launch::async, [&] {
        return HelperHandshake::dial(*pair.a, LaunchSecret::generate(), 1, "/x");
    });
    auto answering = std::async(std::launch::async,
                                [&] { return HelperHandshake::answer(*pair.b, LaunchSecret::generate()); });
    // The app proves itself first, in the challenge, so the helper finds the mismatch first and
    // returns without sending a proof. The answering side is then still waiting for one, and the
    // shutdown below is what ends that wait with closed(); its future must therefore be read after
    // the shutdown.
    auto dialled = helper.get();
    ASSERT_FALSE(dialled);
    EXPECT_EQ(dialled.failure(), Failure::proofFailed());  // the app's proof did not check
    pair.a->shutDown();                                    // the helper's owner drops the link
    auto answered = answering.get();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.failure(), Failure::closed());
    EXPECT_FALSE(pair.b->sealing());
}

TEST(HelperHandshake, BadHellosAreMalformedAndGetNoAnswer) {
    Nonce nonce = HelperProof::freshNonce();
    std::vector<HelperFrame> hellos;
    // Starts from a good hello and applies one change, so each case in the list has a single
    // fault.
    auto add = [&](auto change) {
        HelperFrame h = helloFrame(nonce);
        change(h);
        hellos.push_back(h);
    };
    add([](HelperFrame& h) { h.kind = "proof"; });
    add([](HelperFrame& h) { h.role = "shim"; });
    add([](HelperFrame& h) { h.role.reset(); });
    // Upper-case digits keep the nonce's value and length, so the hello is refused for the
    // spelling alone.
    add([](HelperFrame& h) {
        for (auto& c : *h.nonce) c = static_cast<char>(std::toupper(c));
    });
    add([](HelperFrame& h) { h.nonce->pop_back(); });
    add([](HelperFrame& h) { h.pid.reset(); });
    add([](HelperFrame& h) { h.executable.reset(); });
    for (const auto& hello : hellos) {
        auto pair = testing::makeChannelPair();
        ASSERT_TRUE(pair.a->send(hello));
        auto answered = HelperHandshake::answer(*pair.b, LaunchSecret::generate());
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.failure(), Failure::malformed());
        EXPECT_EQ(pair.a->receive(0.05).failure(), Failure::timedOut());  // nothing was sent
    }
}

// Unlike a malformed hello, one with another wire version gets a refused frame, which travels
// unsealed since no seal exists yet. A missing version is reported as -1.
TEST(HelperHandshake, OtherWireVersionsAreRefusedWithTheirNumber) {
    struct Case {
        std::optional<std::int64_t> wire;
        const char* why;
    } cases[] = {{3, "wire version 3, the app speaks 2"},
                 {1, "wire version 1, the app speaks 2"},
                 {std::nullopt, "wire version -1, the app speaks 2"}};
    for (const auto& c : cases) {
        auto pair = testing::makeChannelPair();
        HelperFrame hello = helloFrame(HelperProof::freshNonce());
        hello.wire = c.wire;
        ASSERT_TRUE(pair.a->send(hello));
        auto answered = HelperHandshake::answer(*pair.b, LaunchSecret::generate());
        EXPECT_EQ(answered.failure(), Failure::refused(c.why));
        auto refused = pair.a->receive(1);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind, "refused");
        EXPECT_EQ(refused->why, c.why);
    }
}

TEST(HelperHandshake, LateOrClosedHelloPassesTheTransportFailureOn) {
    auto pair = testing::makeChannelPair();
    EXPECT_EQ(HelperHandshake::answer(*pair.b, LaunchSecret::generate()).failure(), Failure::timedOut());
    pair.a->shutDown();
    EXPECT_EQ(HelperHandshake::answer(*pair.b, LaunchSecret::generate()).failure(), Failure::closed());
}

// The test plays a helper by hand so that it can send proofs of its own choosing.
struct ManualHelper {
    std::shared_ptr<SocketChannel> channel;
    Nonce nonce = HelperProof::freshNonce();
    // All zero until readChallenge has run; a proof made earlier would cover the wrong nonce.
    Nonce appNonce{};

    // An ASSERT_ macro returns only from the method it stands in, so a failure here is recorded
    // but the calling test goes on.
    void hello() { ASSERT_TRUE(channel->send(helloFrame(nonce))); }
    void readChallenge() {
        auto challenge = channel->receive(2);
        ASSERT_TRUE(challenge);
        ASSERT_EQ(challenge->kind, "challenge");
        appNonce = *HelperProof::nonce(challenge->nonce);
    }
    void prove(const std::string& proof) {
        HelperFrame f;
        f.kind = "proof";
        f.proof = proof;
        ASSERT_TRUE(channel->send(f));
    }
};

TEST(HelperHandshake, WrongProofsFail) {
    auto secret = LaunchSecret::generate();
    // The proof the app would take is made with the shared secret, the Helper role, the helper's
    // nonce first and the app's second. The first three entries each change one of these. The last
    // two are no proofs of any nonces: 62 hex digits, which are 31 bytes, and a text that is not
    // hex.
    std::vector<std::function<std::string(const ManualHelper&)>> proofs = {
        [&](const ManualHelper& h) {
            return HelperProof::make(secret.bytes(), Role::App, h.nonce, h.appNonce, "");
        },
        [&](const ManualHelper& h) {
            return HelperProof::make(LaunchSecret::generate().bytes(), Role::Helper, h.nonce, h.appNonce, "");
        },
        [&](const ManualHelper& h) {
            return HelperProof::make(secret.bytes(), Role::Helper, h.appNonce, h.nonce, "");
        },
        [&](const ManualHelper&) { return std::string(62, 'a'); },
        [&](const ManualHelper&) { return std::string("not hex at all"); },
    };
    for (const auto& makeProof : proofs) {
        auto pair = testing::makeChannelPair();
        ManualHelper helper{pair.a};
        helper.hello();
        auto answering =
            std::async(std::launch::async, [&] { return HelperHandshake::answer(*pair.b, secret); });
        helper.readChallenge();
        helper.prove(makeProof(helper));
        auto answered = answering.get();
        EXPECT_EQ(answered.failure(), Failure::proofFailed());
        EXPECT_FALSE(pair.b->sealing());
        EXPECT_EQ(pair.a->receive(0.05).failure(), Failure::timedOut());  // no welcome
    }
}

// The test plays the application by hand, to send challenges and welcomes of its own choosing.
WireResult<void> dialAgainst(const std::function<void(SocketChannel&, const Nonce&)>& app,
                             const LaunchSecret& secret) {
    // Runs the real dial against a scripted app. The callback gets the app's end of the channel
    // and the helper's nonce, taken from the hello; the result is what dial returned.
    auto pair = testing::makeChannelPair();
    auto helper =
        std::async(std::launch::async, [&] { return HelperHandshake::dial(*pair.a, secret, 7, "/h"); });
    auto hello = pair.b->receive(2);
    if (!hello) return hello.failure();
    app(*pair.b, *HelperProof::nonce(hello->nonce));
    // pair is still alive here, so the failure comes from the frames the callback sent and not
    // from a channel closed too soon.
    auto result = helper.get();
    return result;
}

TEST(HelperHandshake, DialSideRefusesForgedChallengesAndWelcomes) {
    auto secret = LaunchSecret::generate();
    auto challenge = [&](SocketChannel& app, const Nonce& nonce, const Nonce& helperNonce, Role role) {
        HelperFrame f;
        f.kind = "challenge";
        f.nonce = HelperWire::hex(nonce);
        // When the helper's nonce is passed for both, this proof is correct for those two nonces,
        // so the dial side has to refuse because its own nonce came back.
        f.proof = HelperProof::make(secret.bytes(), role, nonce, helperNonce, "");
        (void)app.send(f);
    };
    // Our own nonce reflected back.
    EXPECT_EQ(
        dialAgainst([&](SocketChannel& app, const Nonce& h) { challenge(app, h, h, Role::App); }, secret)
            .failure(),
        Failure::proofFailed());
    // A proof made for the door instead of the app.
    EXPECT_EQ(dialAgainst([&](SocketChannel& app,
                              const Nonce& h) { challenge(app, HelperProof::freshNonce(), h, Role::Door); },
                          secret)
                  .failure(),
              Failure::proofFailed());
    // Refused, with and without a reason.
    EXPECT_EQ(dialAgainst(
                  [&](SocketChannel& app, const Nonce&) {
                      HelperFrame f;
                      f.kind = "refused";
                      f.why = "the app is starting no helper now";
                      (void)app.send(f);
                  },
                  secret)
                  .failure(),
              Failure::refused("the app is starting no helper now"));
    EXPECT_EQ(dialAgainst(
                  [&](SocketChannel& app, const Nonce&) {
                      HelperFrame f;
                      // why is left unset, and dial puts "no reason given" in its place.
                      f.kind = "refused";
                      (void)app.send(f);
                  },
                  secret)
                  .failure(),
              Failure::refused("no reason given"));
    // A welcome sealed with the wrong key.
    EXPECT_EQ(dialAgainst(
                  [&](SocketChannel& app, const Nonce& h) {
                      Nonce mine = HelperProof::freshNonce();
                      challenge(app, mine, h, Role::App);
                      (void)app.receive(2);
                      // Installed after the helper's proof is read, since that proof comes
                      // unsealed. The nonces and the direction are the right ones and the secret
                      // alone differs, so the welcome's tag cannot match.
                      app.installSeal(
                          std::make_shared<FrameSeal>(LaunchSecret::generate().bytes(), h, mine, false));
                      HelperFrame welcome;
                      welcome.kind = "welcome";
                      (void)app.send(welcome);
                  },
                  secret)
                  .failure(),
              Failure::proofFailed());
}

TEST(ShimHandshake, PairsAndSealsWithTheSessionSecret) {
    auto pair = testing::makeChannelPair();
    SecretBytes key = LaunchSecret::generate().bytes();
    std::string session(32, 'c');
    auto shim = std::async(std::launch::async, [&] { return ShimHandshake::dial(*pair.a, session, key); });
    // The lookup turns the session named in the hello into its secret; none means the session is
    // unknown. On success answer returns the session's name.
    auto answered = ShimHandshake::answer(*pair.b, [&](const std::string& s) -> std::optional<SecretBytes> {
        if (s == session) return key;
        return std::nullopt;
    });
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, session);
    ASSERT_TRUE(shim.get());
    HelperFrame f;
    f.kind = "request";
    f.verb = "approve";
    ASSERT_TRUE(pair.a->send(f));
    EXPECT_EQ(*pair.b->receive(1), f);
}

TEST(ShimHandshake, UnknownSessionsAndOldWiresAreTurnedAway) {
    SecretBytes key = LaunchSecret::generate().bytes();
    {
        auto pair = testing::makeChannelPair();
        auto shim =
            std::async(std::launch::async, [&] { return ShimHandshake::dial(*pair.a, "unknown", key); });
        // An unknown session ends in proofFailed() with no reason sent: the shim learns of it
        // through the closed channel.
        auto answered = ShimHandshake::answer(*pair.b, [](const std::string&) { return std::nullopt; });
        EXPECT_EQ(answered.failure(), Failure::proofFailed());
        pair.b->shutDown();  // what the door does on any failure
        EXPECT_EQ(shim.get().failure(), Failure::closed());
    }
    {
        auto pair = testing::makeChannelPair();
        HelperFrame hello;
        hello.kind = "hello";
        hello.role = "shim";
        // Where the helper's handshake answers another wire version with a refused frame, this one
        // reports malformed() and stays silent. The lookup below has a key for any session, so an
        // unknown one cannot be the cause.
        hello.wire = 1;
        hello.session = "s";
        hello.nonce = HelperWire::hex(HelperProof::freshNonce());
        ASSERT_TRUE(pair.a->send(hello));
        EXPECT_EQ(ShimHandshake::answer(*pair.b, [&](const std::string&) { return key; }).failure(),
                  Failure::malformed());
        EXPECT_EQ(pair.a->receive(0.05).failure(), Failure::timedOut());
    }
}

TEST(ShimHandshake, ARefusalAfterTheProofEndsTheDial) {
    auto pair = testing::makeChannelPair();
    SecretBytes key = LaunchSecret::generate().bytes();
    auto shim = std::async(std::launch::async, [&] { return ShimHandshake::dial(*pair.a, "s1", key); });
    auto hello = pair.b->receive(2);
    ASSERT_TRUE(hello);
    Nonce shimNonce = *HelperProof::nonce(hello->nonce);
    Nonce door = HelperProof::freshNonce();
    HelperFrame challenge;
    challenge.kind = "challenge";
    challenge.nonce = HelperWire::hex(door);
    // The proof covers the door's nonce, the shim's nonce and the session name, so all three must
    // be those of this dial.
    challenge.proof = HelperProof::make(key, Role::Door, door, shimNonce, "s1");
    ASSERT_TRUE(pair.b->send(challenge));
    // Takes the shim's proof off the channel, unexamined, before the seal goes in; read after
    // that, the unsealed frame would fail to open.
    ASSERT_TRUE(pair.b->receive(2));
    pair.b->installSeal(std::make_shared<FrameSeal>(key, shimNonce, door, false));
    HelperFrame refused;
    refused.kind = "refused";
    refused.why = "the key was revoked";
    // This refusal is sealed, unlike one that answers a hello, and dial must still take it as a
    // refusal and hand on its reason.
    ASSERT_TRUE(pair.b->send(refused));
    EXPECT_EQ(shim.get().failure(), Failure::refused("the key was revoked"));

    // A challenge whose proof was made for the app role fails.
    auto pair2 = testing::makeChannelPair();
    auto shim2 = std::async(std::launch::async, [&] { return ShimHandshake::dial(*pair2.a, "s1", key); });
    auto hello2 = pair2.b->receive(2);
    Nonce shimNonce2 = *HelperProof::nonce(hello2->nonce);
    // The door's nonce and the rest of the frame are reused. The proof is made anew because this
    // dial sent a nonce of its own, and the role is the one thing wrong in it.
    challenge.proof = HelperProof::make(key, Role::App, door, shimNonce2, "s1");
    ASSERT_TRUE(pair2.b->send(challenge));
    EXPECT_EQ(shim2.get().failure(), Failure::proofFailed());
}

}  // namespace
}  // namespace velmor
