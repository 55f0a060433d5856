// What a card shows of a command must be what the shell reads: a character that is no word break
// to the shell but looks like one, or one that draws nothing, shows as a mark.
#include "shared/text/ShownText.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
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
    for (const std::string& text : texts) EXPECT_EQ(ShownText::cleaned(text), text) << text;
}

TEST(ShownText, ACommandKeepsAsciiAndQuotedLettersAsTheyAre) {
    const std::vector<std::string> commands = {
        "ls -la # list",
        "a\tb\nc",
        "printf '%s' \"$HOME\" | sed 's/a/b/' > out.txt",
        "git commit -m \"Fonctionnalit\xc3\xa9 ajout\xc3\xa9"
        "e\"",
        "echo '\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e' \"\xce\xb1\xce\xb2\xce\xb3 42\"",  // Japanese, Greek
        "echo \"$(printf '\xc3\xa9')\"",  // quoted inside the substitution
        "",
    };
    for (const std::string& command : commands)
        EXPECT_EQ(ShownText::cleaned(command, ShownText::Reading::Command), command) << command;
}

// Outside quotes every scalar past ASCII is a mark; inside them so is all but letters and digits.
TEST(ShownText, ACommandMarksWhatStandsOutsideQuotesAndQuotedSigns) {
    struct Case {
        std::string command, shown;
    };
    const std::vector<Case> cases = {
        {"ls -la\xe2\xa0\x80# ; echo t > f", "ls -la\u27e8U+2800\u27e9# ; echo t > f"},  // braille blank
        {"ls -la \xef\xbc\x83 ; echo t > f", "ls -la \u27e8U+FF03\u27e9 ; echo t > f"},  // fullwidth #
        {"ls -la \xef\xb9\x9f ; echo t", "ls -la \u27e8U+FE5F\u27e9 ; echo t"},          // small #
        {"ls -la \xcc\x87# ; echo t", "ls -la \u27e8U+0307\u27e9# ; echo t"},            // combining dot
        {"echo caf\xc3\xa9", "echo caf\u27e8U+00E9\u27e9"},                              // a letter, unquoted
        {"echo \"a\xe2\x80\xa6"
         "b\"",
         "echo \"a\u27e8U+2026\u27e9b\""},  // a sign, quoted
        {"echo \"a\xc2\xa0"
         "b\"",
         "echo \"a\u27e8U+00A0\u27e9b\""},  // a space, quoted
        {"echo 'a\xe2\x80\xae"
         "b'",
         "echo 'a\u27e8U+202E\u27e9b'"},                                   // a direction mark
        {"echo \"\xd7\x90\"", "echo \"\u27e8U+05D0\u27e9\""},              // right to left, quoted
        {"echo \"$(rm \xc3\xa9)\"", "echo \"$(rm \u27e8U+00E9\u27e9)\""},  // run by the shell
        {"echo \"open \xc3\xa9", "echo \"open \u27e8U+00E9\u27e9"},        // a quote never closed
        {"echo \\\"\xc3\xa9\"", "echo \\\"\u27e8U+00E9\u27e9\""},          // an escaped quote
        {"echo \"x\"\xcc\x81; id", "echo \"x\"\u27e8U+0301\u27e9; id"},    // a mark on a quote
        {"echo \x01 \r", "echo \u27e8U+0001\u27e9 \u27e8U+000D\u27e9"},
        {"echo \xff", "echo \u27e8U+FFFD\u27e9"},
        {"echo \xf0\x9f\x98\x80", "echo \u27e8U+1F600\u27e9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownText::cleaned(c.command, ShownText::Reading::Command), c.shown) << c.shown;
}

// Every code point past ASCII, in the place of the braille blank of "ls -la<c># ; …" and between
// double quotes. Surrogates are no scalars. The code points go in blocks, one piece each in one
// command, so the test stays quick under the sanitizers; a piece reads the same alone.
TEST(ShownText, NoScalarOutsideQuotesAndNoQuotedSignShowsAsItself) {
    const std::string_view head = "ls -la", tail = "# ; ", open = "\"a", close = "b\" ";
    constexpr char32_t kBlock = 8192;
    for (char32_t first = 0x80; first <= 0x10ffff; first += kBlock) {
        std::vector<std::pair<char32_t, std::string>> block;
        std::string outside, marked, quoted = "echo ";
        for (char32_t c = first; c < first + kBlock && c <= 0x10ffff; ++c) {
            if (c >= 0xd800 && c <= 0xdfff) continue;
            block.emplace_back(c, utf8(c));
            const std::string& one = block.back().second;
            outside.append(head).append(one).append(tail);
            marked.append(head).append(ShownText::mark(c)).append(tail);
            quoted.append(open).append(one).append(close);
        }
        EXPECT_EQ(ShownText::cleaned(outside, ShownText::Reading::Command), marked)
            << "outside quotes, from U+" << std::hex << static_cast<unsigned>(first);
        // Each quoted piece comes back as itself or as its mark, between the same ASCII.
        const std::string shown = ShownText::cleaned(quoted, ShownText::Reading::Command);
        std::string_view rest(shown);
        rest.remove_prefix(5);
        for (const auto& [c, one] : block) {
            const std::string mark = ShownText::mark(c);
            if (!rest.starts_with(open)) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c)
                              << " in quotes: " << rest.substr(0, 40);
                break;
            }
            rest.remove_prefix(open.size());
            // A mark starts with "⟨", which is a code point of the walk too.
            const bool asMark = rest.starts_with(mark);
            const bool asItself = !asMark && rest.starts_with(one);
            if (asItself && !u_isalnum(static_cast<UChar32>(c)))
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " shows as itself in quotes";
            if (!asItself && !asMark) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c)
                              << " in quotes: " << rest.substr(0, 40);
                break;
            }
            rest.remove_prefix(asItself ? one.size() : mark.size());
            if (!rest.starts_with(close)) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c)
                              << " in quotes: " << rest.substr(0, 40);
                break;
            }
            rest.remove_prefix(close.size());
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
    const std::string a = "\u27e8U+05D0\u27e9", b = "\u27e8U+05D1\u27e9";
    const std::vector<Case> cases = {
        {alef + "; echo tail-ran > f " + bet + " # ls -la", a + "; echo tail-ran > f " + b + " # ls -la"},
        {"cat " + alef + " > " + bet, "cat " + a + " > " + b},
        {"echo '" + alef + "'", "echo '" + a + "'"},
        {"echo \xd8\xb3\xd9\x84", "echo \u27e8U+0633\u27e9\u27e8U+0644\u27e9"},  // Arabic letters
        {"echo \"\xd9\xa1\" ; ls", "echo \"\u27e8U+0661\u27e9\" ; ls"},          // an Arabic-Indic digit
        {"echo \"\xdc\x90\xde\x80\"", "echo \"\u27e8U+0710\u27e9\u27e8U+0780\u27e9\""},  // Syriac, Thaana
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownText::cleaned(c.command, ShownText::Reading::Command), c.shown) << c.shown;
        // Other text keeps its letters.
        EXPECT_EQ(ShownText::cleaned(c.command), c.command) << c.shown;
    }
}

}  // namespace
}  // namespace velmor
