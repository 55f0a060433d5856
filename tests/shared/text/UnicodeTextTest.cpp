/*
 * Runs the text helpers and the regex wrapper over short inputs with known answers. Counting,
 * cutting and folding take UTF-8 directly, while joining, trimming and matching work on text
 * converted by fromUtf8, with toUtf8 turning results back for comparison. The regex cases search
 * either in one go with findAll or through a scanner, which can also try a single position and
 * report a search that was cut off.
 */
#include "shared/text/IcuRegex.h"
#include "shared/text/UnicodeText.h"

#include <gtest/gtest.h>

namespace velmor::text {
namespace {

TEST(UnicodeText, CountsAndCutsCharactersNotBytes) {
    struct Case {
        const char* text;
        int64_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                                    // CR LF is one character
        {"e\xCC\x81", 1},                                 // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},          // thumbs up + skin tone
        {"\xD8\xB0\xD9\x83\xD8\xB1\xD9\x86\xD9\x8A", 5},  // ذكرني
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7", 1},          // flag: two regional indicators
    };
    for (const Case& c : cases) EXPECT_EQ(graphemeCount(std::string_view(c.text)), c.count) << c.text;

    // Two characters here are three bytes, since the cut may not fall between CR and LF; below,
    // the accent stays with its e in the same way.
    EXPECT_EQ(graphemePrefix(std::string_view("a\r\nbc"), 2), "a\r\n");
    EXPECT_EQ(graphemePrefix(std::string_view("ae\xCC\x81z"), 2), "ae\xCC\x81");
    EXPECT_EQ(graphemePrefix(std::string_view("abc"), 10), "abc");
    EXPECT_EQ(graphemePrefix(std::string_view("abc"), 0), "");
}

TEST(UnicodeText, FoldsCaseDiacriticsAndWidth) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Caf\xC3\xA9", "cafe"},
        {"REMIND", "remind"},
        {"\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBC\x93", "ab3"},  // full-width Ab3
        {"Stra\xC3\x9F"
         "e",
         "strasse"},
        {"\xD9\x83\xD9\x8E\xD8\xAA\xD9\x8E\xD8\xA8\xD9\x8E", "\xD9\x83\xD8\xAA\xD8\xA8"},  // كَتَبَ -> كتب
        {"\xD8\xA5\xD9\x84\xD8\xA7", "\xD8\xA7\xD9\x84\xD8\xA7"},                          // إلا -> الا
        {"\xEA\xB0\x80", "\xEA\xB0\x80"},  // Hangul syllable stays composed
    };
    // The sharp s grows into two letters, so folded text can be longer than its input and offsets
    // into one don't fit the other.
    for (const Case& c : cases) EXPECT_EQ(fold(std::string_view(c.in)), c.out) << c.in;
}

TEST(UnicodeText, JoinsLinesAndTrims) {
    // A run of breaks gives one space, and U+2028 counts as a break. The literal is split because
    // d is a hex digit and would extend the \xA8 escape.
    EXPECT_EQ(toUtf8(linesJoined(fromUtf8("a\n\nb\r\nc\xE2\x80\xA8"
                                          "d"))),
              "a b c d");
    EXPECT_EQ(toUtf8(trimmedWhiteSpace(fromUtf8(" \n\tx y\r\n"))), "x y");
    // The newline stops the trim from the right: the space after it goes, the newline stays.
    EXPECT_EQ(toUtf8(trimmedSpacesAndTabs(fromUtf8(" \tx\n "))), "x\n");
}

TEST(IcuRegex, FindsGroupsAndSeesTextBeforeTheStart) {
    IcuRegex re("(?<![a-z])(\\d+)(x)?");
    ASSERT_TRUE(re.isValid());
    icu::UnicodeString s = fromUtf8("a12 34x");
    auto all = re.findAll(s);
    // At 1 the lookbehind sees "a" and fails, so the first match is "2" at 2; the second is "34x".
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(toUtf8(all[1].group(s, 1)), "34");
    EXPECT_TRUE(all[1].hasGroup(2));
    EXPECT_FALSE(all[0].hasGroup(2));
    // "12" at 1 is preceded by a letter; matchAt must see it.
    auto scanner = re.scan(s);
    EXPECT_FALSE(scanner.matchAt(1).has_value());
    EXPECT_TRUE(scanner.matchAt(2).has_value());  // "2" after "1"
}

TEST(IcuRegex, InvalidPatternFindsNothing) {
    IcuRegex re("(unclosed");
    EXPECT_FALSE(re.isValid());
    EXPECT_FALSE(re.find(fromUtf8("unclosed")).has_value());
}

TEST(IcuRegex, RunawayBacktrackingStopsAtTheWorkLimit) {
    // Forty a's without a b can be split among the nested repeats in 2^39 ways from the first
    // position alone.
    IcuRegex re("(a+)+b");
    std::string s(40, 'a');
    icu::UnicodeString u = fromUtf8(s);
    auto scanner = re.scan(u);
    EXPECT_FALSE(scanner.find(0).has_value());
    // An empty result alone can't tell "no match" from "gave up"; this flag does.
    EXPECT_TRUE(scanner.hitLimit());
}

}  // namespace
}  // namespace velmor::text
