// A bounded random fuzz of the frame decoder: arbitrary and mutated bytes must give a frame or a
// clean failure, never a crash, a hang or an exception.
#include <gtest/gtest.h>
#include <cstring>
#include <random>

#include "shared/link/FrameCodec.h"
#include "tests/shared/link/LinkTestSupport.h"

namespace velmor {
namespace {

// Starting points for mutation. Two come from real frames through body(), so small changes stay
// close to decodable input. The handwritten ones cover deep nesting, a top-level array, a lone
// surrogate escape and integers at the lower end of their range.
std::vector<std::string> seedBodies() {
    std::vector<std::string> seeds;
    HelperFrame f;
    f.kind = "hello";
    f.role = "helper";
    f.wire = 2;
    f.nonce = std::string(64, 'a');
    f.pid = 1;
    f.executable = "/usr/lib/velmor/velmor-helper";
    seeds.push_back(*f.body());
    HelperFrame r;
    r.kind = "reply";
    r.id = 9;
    r.ok = false;
    r.why = "x";
    r.uptime = 1.5;
    r.payload = R"({"cards":[{"id":"a","detail":"rm -rf /"}]})";
    seeds.push_back(*r.body());
    seeds.push_back(R"({"kind":"x","a":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]})");
    seeds.push_back(std::string(100, '[') + std::string(100, ']'));
    seeds.push_back(R"({"kind":"\ud800","id":-9223372036854775808,"pid":-2147483648})");
    return seeds;
}

// Applies one to four random edits to its own copy: flip a bit, insert a token, erase up to seven
// bytes, or cut the tail off.
std::string mutate(std::string s, std::mt19937_64& rng) {
    static const char* tokens[] = {"{",  "}",       "[",    "]",    "\"",
                                   ":",  ",",       "null", "true", "1e999",
                                   "-0", "\\u0000", "\xff", "\xc3", "9999999999999999999999"};
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        // The position may equal the size, so that tokens can also land at the end. The bit flip
        // therefore checks at again before indexing, while insert, erase and resize accept that
        // position.
        std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
            case 0:
                if (!s.empty() && at < s.size()) s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
                break;
            case 1:
                s.insert(at, tokens[rng() % std::size(tokens)]);
                break;
            case 2:
                s.erase(at, rng() % 8);
                break;
            case 3:
                s.resize(at);
                break;
        }
    }
    return s;
}

TEST(FrameFuzz, DecoderSurvivesRandomAndMutatedInput) {
    // A fixed seed makes the generator's sequence, and so the choice of edits, repeat from run to
    // run.
    std::mt19937_64 rng(0x5eed);
    auto seeds = seedBodies();
    auto secret = LaunchSecret::generate().bytes();
    Nonce a = HelperProof::freshNonce(), b = HelperProof::freshNonce();
    // Both seals share the secret and the nonces and differ in the last argument, which makes them
    // the two ends of one connection. Their counters must advance together for later tags to open.
    FrameSeal sender(secret, a, b, true);
    FrameSeal receiver(secret, a, b, false);
    int decoded = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string input;
        // One input in three is pure noise of 0 to 299 bytes; the rest are mutated seeds that get
        // further into the decoder.
        if (i % 3 == 0) {
            input.resize(rng() % 300);
            for (auto& c : input) c = static_cast<char>(rng());
        } else {
            input = mutate(seeds[rng() % seeds.size()], rng);
        }
        if (input.size() >= 4) {
            std::uint8_t header[4];
            std::memcpy(header, input.data(), 4);
            (void)FrameCodec::length(header);
        }
        // A null seal decodes the body without a tag, so this path exercises the frame parsing
        // alone.
        auto plain = FrameCodec::decode(input, nullptr);
        if (plain) {
            ++decoded;
            // Whatever decodes encodes again and decodes to the same frame.
            auto again = plain->body();
            if (again) {
                EXPECT_EQ(*HelperFrame::fromBody(*again), *plain);
            }
        }
        // Sealed: a random tag never opens, and a good tag over a mutated body opens only when
        // the body is a frame.
        (void)FrameCodec::decode(input, &receiver);
        if (i % 7 == 0 && !input.empty()) {
            Digest32 tag = sender.sealNext(input);
            auto opened = FrameCodec::decode(std::string(bytesView(tag)) + input, &receiver);
            // The tag is genuine, so the one failure allowed here is a malformed body, not a
            // rejected seal.
            if (!opened) {
                EXPECT_EQ(opened.failure(), HelperWire::Failure::malformed());
            }
            // The receiver's count must move even when the body was malformed, or the next good
            // tag would be out of step. It also shows that the untagged input decoded just before
            // did not advance it.
            EXPECT_EQ(receiver.received(), sender.sent());
        }
    }
    // Guards against an empty success: if nothing ever decoded, the round-trip check above would
    // never have run.
    EXPECT_GT(decoded, 0);
}

TEST(FrameFuzz, ChannelSurvivesRandomByteStreams) {
    std::mt19937_64 rng(0xfeed);
    for (int i = 0; i < 300; ++i) {
        auto pair = testing::makeRawPair();
        std::string bytes(rng() % 64, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        if (i % 2 == 0 && bytes.size() >= 4) {
            // A plausible length keeps the reader going into the body.
            std::string body = mutate(R"({"kind":"reply","id":1})", rng);
            bytes = testing::lengthPrefix(static_cast<std::uint32_t>(body.size())) + body;
        }
        // Once the bytes are written the sending side is shut down, so a reader waiting for more
        // meets the end of the stream.
        testing::writeAll(pair->raw, bytes);
        ::shutdown(pair->raw, SHUT_WR);
        // At most four receives of 0.05 seconds each, stopping at the first failure, keep a round
        // short whatever the bytes say.
        for (int frames = 0; frames < 4; ++frames) {
            auto got = pair->channel->receive(0.05);
            if (!got) break;
        }
    }
}

}  // namespace
}  // namespace velmor
