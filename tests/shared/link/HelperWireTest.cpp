/*
 * Pins the parts of the link that need no socket: failure sentences, hex conversion, the launch
 * secret's text line and the JSON body of a frame. Literal input goes in and exact output is
 * compared, so a changed wording or key order fails here. Encoded values are also decoded again
 * and must equal the original.
 */
#include <gtest/gtest.h>
#include <sstream>

#include "shared/link/HelperFrame.h"
#include "shared/link/HelperWire.h"
#include "shared/link/LaunchSecret.h"

namespace velmor {
namespace {

using Failure = HelperWire::Failure;

TEST(HelperWire, FailureSentencesAreFixed) {
    struct Case {
        Failure failure;
        const char* sentence;
    } cases[] = {
        {Failure::io(32), "a socket call failed (errno 32)"},
        {Failure::refused("another process is listening on /x"),
         "refused: another process is listening on /x"},
        {Failure::closed(), "the other side closed the link"},
        {Failure::timedOut(), "the other side did not answer in time"},
        {Failure::tooLarge(), "a frame was over the size limit"},
        {Failure::malformed(), "a frame was not the expected JSON"},
        {Failure::peerNotUser(), "the other side is not this user's process"},
        {Failure::pathTooLong(), "the socket path is too long"},
        {Failure::proofFailed(), "the other side did not prove the secret"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.description(), c.sentence);
}

// Two failures are equal only when both the kind and the errno or reason carried with it match.
TEST(HelperWire, FailureEqualityLooksAtErrnoAndReason) {
    EXPECT_EQ(Failure::io(4), Failure::io(4));
    EXPECT_FALSE(Failure::io(4) == Failure::io(5));
    EXPECT_FALSE(Failure::refused("a") == Failure::refused("b"));
    EXPECT_EQ(Failure::closed(), Failure::closed());
    EXPECT_FALSE(Failure::closed() == Failure::timedOut());
}

TEST(HelperWire, HexAndUnhex) {
    EXPECT_EQ(HelperWire::hex(std::vector<std::uint8_t>{0x00, 0xff}), "00ff");
    EXPECT_EQ(HelperWire::unhex("")->size(), 0u);
    EXPECT_EQ(*HelperWire::unhex("00ff10"), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
    // Refused in turn: uppercase digits, an odd count, a non-hex letter, a leading space and a 0x
    // prefix. Unlike fromStdinLine, unhex trims nothing.
    for (const char* bad : {"00FF", "abc", "0g", " 00", "0x00"}) EXPECT_FALSE(HelperWire::unhex(bad)) << bad;
}

TEST(HelperWire, RandomBytesDiffer) {
    auto a = HelperWire::randomBytes(32);
    auto b = HelperWire::randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest 32-byte draws match with chance 1 in 2^256, so this does not fail by luck.
    EXPECT_NE(a, b);
}

TEST(LaunchSecret, StdinLineRoundTripsAndNeverPrints) {
    auto secret = LaunchSecret::generate();
    std::string line = secret.stdinLine();
    // 64 hex digits plus the newline; the substr calls below rely on this length.
    ASSERT_EQ(line.size(), 65u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(*LaunchSecret::fromStdinLine(line), secret);
    EXPECT_EQ(*LaunchSecret::fromStdinLine(line.substr(0, 64) + "\r\n"), secret);
    // Trimming covers both ends and Unicode whitespace: E2 80 A8 is U+2028, the line separator, in
    // UTF-8.
    EXPECT_EQ(*LaunchSecret::fromStdinLine("  \t" + line.substr(0, 64) + "\xE2\x80\xA8"), secret);

    std::ostringstream printed;
    printed << "secret " << secret;
    EXPECT_EQ(printed.str(), "secret LaunchSecret(hidden)");
    EXPECT_EQ(printed.str().find(line.substr(0, 16)), std::string::npos);
}

TEST(LaunchSecret, RefusesAnythingButSixtyFourLowercaseHex) {
    std::string good(64, 'a');
    EXPECT_TRUE(LaunchSecret::fromStdinLine(good));
    // The fourth string is 62 + 2 = 64 characters long, so only the space inside it, which
    // trimming cannot reach, gets it refused.
    for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                            std::string(62, 'a') + " a", std::string()})
        EXPECT_FALSE(LaunchSecret::fromStdinLine(bad)) << bad;
}

TEST(HelperFrame, AbsentFieldsAreLeftOutAndKeysSorted) {
    HelperFrame hello;
    hello.kind = "hello";
    hello.role = "helper";
    hello.wire = 2;
    hello.nonce = std::string(64, 'a');
    hello.pid = 42;
    hello.executable = "/usr/lib/velmor/velmor-helper";
    auto body = hello.body();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "{\"executable\":\"/usr/lib/velmor/velmor-helper\",\"kind\":\"hello\",\"nonce\":\"" +
                         std::string(64, 'a') + "\",\"pid\":42,\"role\":\"helper\",\"wire\":2}");

    HelperFrame welcome;
    welcome.kind = "welcome";
    EXPECT_EQ(*welcome.body(), "{\"kind\":\"welcome\"}");
}

TEST(HelperFrame, DecodingRules) {
    struct Case {
        const char* body;
        bool decodes;
    } cases[] = {
        {R"({"kind":"reply","id":7,"ok":true,"payload":"{}","extra":[1,2]})", true},
        {R"({"kind":"reply","why":null})", true},
        {R"({"id":7})", false},
        {R"({"kind":"hello","pid":"42"})", false},
        {R"({"kind":"hello","pid":4294967296})", false},
        {R"({"kind":"reply","id":1.5})", false},
        {R"({"kind":"reply","ok":"true"})", false},
        {R"({"kind":7})", false},
        {R"([{"kind":"x"}])", false},
        {R"({"kind":"x"} trailing)", false},
        {"", false},
    };
    // Unknown keys are ignored and null counts as absent, but kind must be there as a string.
    // Values are not converted: "42" is no pid, "true" is no bool, 1.5 is no id, and 4294967296 is
    // 2^32, one past 32 bits.
    for (const auto& c : cases) EXPECT_EQ(HelperFrame::fromBody(c.body).isOk(), c.decodes) << c.body;

    auto frame = HelperFrame::fromBody(R"({"kind":"reply","id":7,"ok":true,"why":null,"uptime":3})");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 7);
    EXPECT_EQ(frame->ok, true);
    EXPECT_FALSE(frame->why);
    EXPECT_EQ(frame->uptime, 3.0);
    // The null why is dropped on encoding, yet the frames stay equal because it was already read
    // as absent.
    EXPECT_EQ(*HelperFrame::fromBody(*frame->body()), *frame);
}

TEST(HelperFrame, BodyLimitIsExactlyOneMebibyte) {
    HelperFrame frame;
    frame.kind = "x";
    // The wrapper is 25 bytes, and 'p' needs no JSON escape, so each payload character adds
    // exactly one byte to the body.
    std::size_t wrapper = std::string(R"({"kind":"x","payload":""})").size();
    frame.payload = std::string(HelperFrame::kMaxBodyBytes - wrapper, 'p');
    ASSERT_TRUE(frame.body());
    EXPECT_EQ(frame.body()->size(), HelperFrame::kMaxBodyBytes);
    frame.payload->push_back('p');
    ASSERT_FALSE(frame.body());
    EXPECT_EQ(frame.body().failure(), Failure::tooLarge());
}

}  // namespace
}  // namespace velmor
