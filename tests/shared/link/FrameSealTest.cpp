/*
 * Checks that two seals built from one secret and one pair of nonces open each other's frames in
 * sending order and refuse what arrives out of turn, changed or under another key. Frames are made
 * with FrameCodec, stripped of their length field and handed to the opposite seal. A sender's
 * counter moves with each frame it seals, a receiver's only with a frame it accepts, and the two
 * must agree. The last two tests cover the text form of a nonce and the byte layout of the message
 * a proof is made over.
 */
#include <gtest/gtest.h>

#include "shared/link/FrameCodec.h"
#include "shared/link/FrameSeal.h"

namespace velmor {
namespace {

using Failure = HelperWire::Failure;

struct SealPair {
    FrameSeal dialler;
    FrameSeal answerer;
    SealPair(const SecretBytes& secret, const Nonce& d, const Nonce& a)
        : dialler(secret, d, a, true), answerer(secret, d, a, false) {}
};

// Sealing uses up one of the sender's counter values, so calls must follow the order in which the
// frames are to be opened. The length field is cut off because open and decode take what follows
// it.
std::string framedOf(FrameSeal& seal, const std::string& kind) {
    HelperFrame f;
    f.kind = kind;
    auto bytes = FrameCodec::encode(f, &seal);
    return bytes->substr(HelperFrame::kLengthBytes);
}

class FrameSealTest : public ::testing::Test {
protected:
    SecretBytes secret = LaunchSecret::generate().bytes();
    Nonce n1 = HelperProof::freshNonce();
    Nonce n2 = HelperProof::freshNonce();
};

TEST_F(FrameSealTest, FramesFlowInOrderBothWays) {
    SealPair s(secret, n1, n2);
    for (int i = 0; i < 3; ++i) {
        auto up = FrameCodec::decode(framedOf(s.dialler, "up" + std::to_string(i)), &s.answerer);
        ASSERT_TRUE(up);
        EXPECT_EQ(up->kind, "up" + std::to_string(i));
        auto down = FrameCodec::decode(framedOf(s.answerer, "down"), &s.dialler);
        ASSERT_TRUE(down);
    }
    EXPECT_EQ(s.dialler.sent(), 3u);
    EXPECT_EQ(s.answerer.received(), 3u);
}

TEST_F(FrameSealTest, ReplayReorderDropAlterAndReflectionFailWithoutMovingTheCounter) {
    SealPair s(secret, n1, n2);
    std::string first = framedOf(s.dialler, "first");
    std::string second = framedOf(s.dialler, "second");
    std::string third = framedOf(s.dialler, "third");

    EXPECT_EQ(s.answerer.open(second).failure(), Failure::proofFailed());  // reordered / first dropped
    EXPECT_EQ(s.answerer.received(), 0u);
    ASSERT_TRUE(s.answerer.open(first));
    EXPECT_EQ(s.answerer.open(first).failure(), Failure::proofFailed());  // replayed
    std::string altered = second;
    // One byte changes while the length stays the same, so the size check cannot be what fails.
    altered.back() = altered.back() == '}' ? ']' : '}';
    EXPECT_EQ(s.answerer.open(altered).failure(), Failure::proofFailed());
    EXPECT_EQ(s.answerer.received(), 1u);
    ASSERT_TRUE(s.answerer.open(second));
    ASSERT_TRUE(s.answerer.open(third));

    // A frame the answerer sent, fed back to the answerer, fails: the direction word differs.
    SealPair t(secret, n1, n2);
    // Both ends of this new pair still count from 0, so a mismatch in count cannot explain the
    // refusal.
    std::string own = framedOf(t.answerer, "mine");
    EXPECT_EQ(t.answerer.open(own).failure(), Failure::proofFailed());
    ASSERT_TRUE(t.dialler.open(own));
}

TEST_F(FrameSealTest, AnotherNoncePairIsAnotherKey) {
    SealPair one(secret, n1, n2);
    SealPair two(secret, n1, HelperProof::freshNonce());
    EXPECT_EQ(two.answerer.open(framedOf(one.dialler, "x")).failure(), Failure::proofFailed());
    SealPair otherSecret(LaunchSecret::generate().bytes(), n1, n2);
    EXPECT_EQ(otherSecret.answerer.open(framedOf(one.dialler, "y")).failure(), Failure::proofFailed());
}

TEST_F(FrameSealTest, ShortFramesFail) {
    SealPair s(secret, n1, n2);
    EXPECT_EQ(s.answerer.open(std::string(32, 'x')).failure(), Failure::proofFailed());
    EXPECT_EQ(s.answerer.open("").failure(), Failure::proofFailed());
    // A tag over an empty body, which no honest sender makes, still fails at the size check.
    Digest32 tag = s.dialler.sealNext("");
    EXPECT_EQ(s.answerer.open(std::string(bytesView(tag))).failure(), Failure::proofFailed());
}

TEST(HelperProof, NonceTexts) {
    std::string good(64, 'a');
    EXPECT_TRUE(HelperProof::nonce(good));
    EXPECT_FALSE(HelperProof::nonce(std::nullopt));
    // A nonce is 32 bytes, so its text is exactly 64 lowercase hex digits; 63 and 66 miss the
    // length and 'A' the case.
    EXPECT_FALSE(HelperProof::nonce(std::string(63, 'a')));
    EXPECT_FALSE(HelperProof::nonce(std::string(66, 'a')));
    EXPECT_FALSE(HelperProof::nonce(std::string(64, 'A')));
}

TEST(HelperProof, MessageLayout) {
    Nonce mine{}, theirs{};
    mine.fill(0x11);
    theirs.fill(0x22);
    // The other side's nonce comes first: theirs (0x22) precedes mine (0x11), so swapping the two
    // arguments gives another message.
    std::string m = HelperProof::message(HelperProof::Role::Helper, mine, theirs, "");
    std::string want =
        std::string(HelperProof::kPrefix) + "helper \n" + std::string(32, '\x22') + std::string(32, '\x11');
    EXPECT_EQ(m, want);
    // The role word starts at offset 22, after the prefix, and "shim abc" with its newline is 9
    // characters long.
    EXPECT_EQ(HelperProof::message(HelperProof::Role::Shim, mine, theirs, "abc").substr(22, 9), "shim abc\n");
}

}  // namespace
}  // namespace velmor
