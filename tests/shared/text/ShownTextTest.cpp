// What a card shows of a command must be what the shell reads: a character that is no word break
// to the shell but looks like one, or one that draws nothing, shows as a mark.
#include "shared/text/ShownText.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <vector>

namespace velmor {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
    return out;
}

// Spaces other than U+0020, and default-ignorable code points that draw nothing.
std::vector<char32_t> looksLikeNothingOrASpace() {
    std::vector<char32_t> out = {0x00a0, 0x1680, 0x202f, 0x205f, 0x3000, 0x034f, 0x115f, 0x1160,
                                 0x17b4, 0x17b5, 0x3164, 0xffa0, 0x00ad, 0x200b, 0x2060, 0xfeff};
    auto range = [&](char32_t from, char32_t to) {
        for (char32_t c = from; c <= to; ++c) out.push_back(c);
    };
    range(0x2000, 0x200a);
    range(0x180b, 0x180f);
    range(0xfe00, 0xfe0f);
    range(0x1d173, 0x1d17a);
    range(0xe0100, 0xe01ef);
    return out;
}

TEST(ShownText, EveryOtherSpaceAndEveryInvisibleCharacterShowsAsAMark) {
    const std::string head = "ls -la", tail = "# ; echo tail-ran > f";
    for (char32_t c : looksLikeNothingOrASpace()) {
        EXPECT_TRUE(ShownText::hidden(c)) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(ShownText::cleaned(head + utf8(c) + tail), head + "?" + tail)
            << std::hex << static_cast<unsigned>(c);
        // After a real space too: "ls -la <U+034F># …" must not read as a comment.
        EXPECT_EQ(ShownText::cleaned(head + " " + utf8(c) + tail), head + " ?" + tail)
            << std::hex << static_cast<unsigned>(c);
    }
}

TEST(ShownText, OrdinaryTextStaysAsItIs) {
    const std::string rightToLeftWords = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
    const std::vector<std::string> texts = {
        "ls -la # list",
        "a\tb\nc",
        "printf '%s' \"$HOME\" | sed 's/a/b/' > out.txt",
        "caf\xc3\xa9 na\xc3\xafve e\xcc\x81",          // precomposed and combining accents
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",        // Japanese
        "\xf0\x9f\x98\x80 \xe2\x80\xa6 \xe2\x86\x92",  // an emoji, an ellipsis, an arrow
        rightToLeftWords,
        "",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(ShownText::cleaned(text), text) << text;
        // A command keeps every left-to-right letter and sign.
        if (text != rightToLeftWords) {
            EXPECT_EQ(ShownText::cleaned(text, ShownText::Reading::Command), text) << text;
        }
    }
}

// In a command, right-to-left letters and Arabic digits would draw their neighbours in another
// order than the shell reads them ("א > ב" draws as "ב < א"): they show as marks.
TEST(ShownText, ACommandShowsItsRightToLeftCharactersAsMarks) {
    const std::string alef = "\xd7\x90", bet = "\xd7\x91";
    struct Case {
        std::string command, shown;
    };
    const std::vector<Case> cases = {
        {alef + "; echo tail-ran > f " + bet + " # ls -la", "?; echo tail-ran > f ? # ls -la"},
        {"cat " + alef + " > " + bet, "cat ? > ?"},
        {"echo \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "echo ????"},  // Arabic letters
        {"echo \xd9\xa1\xd9\xa2 ; ls", "echo ?? ; ls"},          // Arabic-Indic digits
        {"echo \xdc\x90\xde\x80", "echo ??"},                    // Syriac and Thaana
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownText::cleaned(c.command, ShownText::Reading::Command), c.shown) << c.shown;
        // Other text keeps its letters.
        EXPECT_EQ(ShownText::cleaned(c.command), c.command) << c.shown;
    }
}

}  // namespace
}  // namespace velmor
