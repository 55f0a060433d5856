/*
 * Holds isValidUtf8 and repairUtf8 to one definition of well-formed text. A table fixes the
 * verdict and the exact repair of known sequences, a second one moves sequences through ASCII
 * padding, and random bytes then check how the two functions agree: repaired text passes the
 * validity check, and valid text comes back unchanged.
 */
#include "shared/text/Utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace velmor {
namespace {

struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string repaired;
};

// U+FFFD, the replacement character, in UTF-8.
const std::string kR = "\xEF\xBF\xBD";

TEST(Utf8, ValidityAndRepairTable) {
    // A sequence cut short gets one replacement for all its bytes, so E2 82 at the end gives one.
    // Bytes that can't begin a valid sequence together are replaced singly: A0 may not follow ED,
    // so ED A0 80 gives three. The NUL case passes its length because a plain literal would end at
    // the NUL.
    const Case cases[] = {
        {"ascii", "plain", true, "plain"},
        {"empty", "", true, ""},
        {"two byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"four byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"largest", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"lone continuation", "a\x80z", false, "a" + kR + "z"},
        {"overlong two byte", "\xC0\xAF", false, kR + kR},
        {"overlong three byte", "\xE0\x80\xAF", false, kR + kR + kR},
        {"surrogate", "\xED\xA0\x80", false, kR + kR + kR},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, kR + kR + kR + kR},
        {"truncated at end", "ab\xE2\x82", false, "ab" + kR},
        {"truncated then ascii", "\xF0\x9F\x98x", false, kR + "x"},
        {"invalid lead", "\xFF", false, kR},
        {"nul is valid", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(repairUtf8(c.bytes), c.repaired) << c.name;
    }
}

// The check runs over ASCII a word at a time: every case, at every offset inside and across an
// eight-byte word, keeps its verdict.
TEST(Utf8, ValidityHoldsAtEveryOffsetInAsciiRuns) {
    const std::pair<std::string, bool> cases[] = {
        {"caf\xC3\xA9", true},        {"\xF0\x9F\x98\x80", true}, {"a\x80z", false},
        {"\xED\xA0\x80", false},      {"ab\xE2\x82", false},      {"\xFF", false},
        {"\xE2\x82\xACx\xC3", false}, {"\xC3\xA9\xC3\xA9", true},
    };
    for (const auto& [bytes, valid] : cases) {
        // 0 to 17 puts the sequence at each position of a word, with up to two whole ASCII words
        // before it. The padding after it is no continuation byte, so a truncated sequence stays
        // invalid.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9, 16}) {
                const std::string s = std::string(before, 'a') + bytes + std::string(after, 'b');
                EXPECT_EQ(isValidUtf8(s), valid) << before << "+" << bytes.size() << "+" << after;
            }
        }
    }
    EXPECT_TRUE(isValidUtf8(std::string(1 << 16, 'x')));
    // The only bad byte comes after 65536 ASCII bytes, so a check that stops early would miss it.
    EXPECT_FALSE(isValidUtf8(std::string(1 << 16, 'x') + "\x80"));
}

TEST(Utf8, RepairAlwaysGivesValidTextAndIsStable) {
    std::mt19937 rng(7);
    // Drawn as int and cast later, because the standard distribution isn't defined for char types.
    std::uniform_int_distribution<int> byte(0, 255), len(0, 40);
    for (int i = 0; i < 20000; ++i) {
        std::string s(len(rng), '\0');
        for (auto& ch : s) ch = static_cast<char>(byte(rng));
        const std::string r = repairUtf8(s);
        ASSERT_TRUE(isValidUtf8(r));
        ASSERT_EQ(repairUtf8(r), r);
        if (isValidUtf8(s)) {
            ASSERT_EQ(r, s);
        }
    }
}

}  // namespace
}  // namespace velmor
