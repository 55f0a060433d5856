/*
 * Checks which lines the Today page leaves out: bookkeeping lines, and done lines that repeat a
 * bullet. Quiet lines are judged by their wording, while repeats are found by comparing keys,
 * which reduce a text to its lower-case letters, marks and digits. The cases set near misses
 * beside matches, since a rule that is too wide would hide real news.
 */
#include <gtest/gtest.h>

#include "Velmor/todayview/VelmorTodayQuiet.h"

namespace velmor {
namespace {

using Bullet = VelmorTodayWords::Bullet;
using Done = VelmorTodayWords::Done;

// The tests here depend only on the text; the other fields are filled with fixed values.
Bullet bullet(std::string text) {
    return {"open", std::move(text), std::nullopt};
}

TEST(TodayQuietTest, QuietLinesAreTheBookkeepingOnes) {
    // A count line must match from end to end, apart from outer blanks, capitals and a closing
    // full stop: "3 lines kept." is quiet, but "3 lines kept today" says more and stays.
    // Mentioning the calendar is not enough either; the line has to say that it is off or cannot
    // be seen.
    struct Case {
        const char* text;
        bool quiet;
    } cases[] = {
        {"3 lines kept.", true},
        {"12 Items Waiting", true},
        {"1 item left", true},
        {"  7 entries pending \n", true},
        {"3 lines kept today", false},
        {"1 note written", false},  // only the plural is listed
        {"2 notes written", true},
        {"Calendar is off", true},
        {"I cannot see your calendar", true},
        {"Your calendars are not switched on", true},
        {"Calendar: two meetings", false},
        {"Connection not established", true},
        {"Shipped the login page", false},
    };
    for (const Case& c : cases) EXPECT_EQ(VelmorTodayQuiet::quiet(c.text), c.quiet) << c.text;
}

// The bullets come from the AI: a count line a mebibyte long is judged like a short one.
TEST(TodayQuietTest, AMebibyteLineIsJudgedLikeAShortOne) {
    // The long runs of digits and blanks would break a matcher that recursed once per character or
    // turned the count into an integer. The last two rows fail to match only after a long run,
    // where one that retried from each position would become very slow.
    const std::size_t big = 1u << 20;
    struct Case {
        std::string text;
        bool quiet;
    } cases[] = {
        {std::string(big, '7') + " lines kept", true},
        {"3" + std::string(big, ' ') + "items\t" + std::string(big, ' ') + "waiting.", true},
        {"3 lines " + std::string(big, 'x'), false},
        {std::string(big, '7') + "x lines kept", false},
    };
    // The message shows just the first 12 characters, so a failure does not print a mebibyte.
    for (const Case& c : cases) EXPECT_EQ(VelmorTodayQuiet::quiet(c.text), c.quiet) << c.text.substr(0, 12);
}

TEST(TodayQuietTest, BulletsKeepTheirOrderWithoutTheQuietOnes) {
    const auto kept = VelmorTodayQuiet::bullets({bullet("First"), bullet("3 lines kept."), bullet("Second"),
                                                 bullet("Calendar is off"), bullet("Third")});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].text, "First");
    EXPECT_EQ(kept[1].text, "Second");
    EXPECT_EQ(kept[2].text, "Third");
}

TEST(TodayQuietTest, KeyKeepsLettersMarksAndDigitsOfAnyScript) {
    EXPECT_EQ(VelmorTodayQuiet::key("Fixed the Login page (#42)!"), "fixedtheloginpage42");
    // Lower-casing reaches beyond ASCII, so Ü becomes ü, while ß is not spelled out as "ss". The
    // fraction sign counts as a number and stays; the dash and blanks go.
    EXPECT_EQ(VelmorTodayQuiet::key("Ünïcode — Straße 3½"), "ünïcodestraße3½");
    EXPECT_EQ(VelmorTodayQuiet::key("日本語 テスト"), "日本語テスト");
    // A text of punctuation alone has an empty key. An empty string is contained in any other, so
    // such a key must not be allowed to count as a repeat.
    EXPECT_EQ(VelmorTodayQuiet::key(" -- !! "), "");
}

TEST(TodayQuietTest, DoneLinesThatRepeatABulletAreDropped) {
    // Containment is tested both ways. "shippedthenewlogin", 18 letters, lies inside the first
    // bullet's key and is dropped; "shipped", 7 letters, lies inside it too but is kept for being
    // short. The least length that counts is therefore above 7 and at most 18.
    const std::vector<Bullet> bullets = {bullet("Shipped the new login page"),
                                         bullet("3 lines kept. Connection fine")};
    const auto kept = VelmorTodayQuiet::done({{"Shipped", std::nullopt},
                                              {"Shipped the new login", std::nullopt},
                                              {"Shipped the new login page and its tests", std::nullopt},
                                              {"Wrote the weekly letter", std::nullopt}},
                                             bullets);
    // "shipped" is too short to count as a repeat; the second is inside a bullet's key; the third
    // holds a bullet's key.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "Shipped");
    EXPECT_EQ(kept[1].text, "Wrote the weekly letter");
}

TEST(TodayQuietTest, ADoneLineRepeatingAQuietBulletIsDroppedToo) {
    // The comparison uses the bullets as given, quiet ones included. A line hidden as a bullet
    // thus does not come back through the done list.
    const auto kept = VelmorTodayQuiet::done({{"Connection not established", std::nullopt}},
                                             {bullet("Connection not established")});
    EXPECT_TRUE(kept.empty());
}

TEST(TodayQuietTest, WithoutLongBulletKeysEveryDoneLinePasses) {
    // The bullet's key has 5 letters, too few to compare with, so it filters nothing out.
    const auto kept = VelmorTodayQuiet::done({{"Anything at all today", std::nullopt}}, {bullet("short")});
    EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace velmor
