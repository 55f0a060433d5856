// The three runner files as the application reads them: key spelling, strictness, the derived
// lists and the day words.
#include <gtest/gtest.h>

#include <string>

#include "Velmor/summary/SummaryFields.h"
#include "Velmor/summary/VelmorDay.h"
#include "Velmor/summary/VelmorForYou.h"
#include "Velmor/summary/VelmorSummary.h"
#include "Velmor/summary/VelmorTodayWords.h"
#include "Velmor/summary/VelmorWhen.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// Words split at underscores are joined, the first in lower case and the later ones capitalised,
// so FOR_YOU gives forYou. Underscores at either end stay in place, a run of them inside counts as
// one break (a__b gives aB), and a key that is nothing but underscores comes back as it is. A key
// with no inner underscore keeps its capitals, which is why statusText survives.
TEST(SummaryFields, CamelKeys) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"generated_at", "generatedAt"},
        {"statusText", "statusText"},
        {"needs_you", "needsYou"},
        {"FOR_YOU", "forYou"},
        {"_private", "_private"},
        {"_a_b_", "_aB_"},
        {"a__b", "aB"},
        {"version", "version"},
        {"check_again", "checkAgain"},
        {"___", "___"},
    };
    for (const auto& c : cases) EXPECT_EQ(SummaryFields::camelKey(c.in), c.out) << c.in;
}

// The same two spellings are written in both orders, so a reader that simply kept the first or the
// last member would fail one of the two texts.
TEST(SummaryFields, SnakeSpellingWinsWhenBothAreWritten) {
    for (
        const char* text :
        {R"({"version":1,"needs":[{"key":"k","for_you":{"headline":"snake"},"forYou":{"headline":"camel"}}]})",
         R"({"version":1,"needs":[{"key":"k","forYou":{"headline":"camel"},"for_you":{"headline":"snake"}}]})"}) {
        const auto r = VelmorForYou::decode(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->needs.at(0).forYou->headline, "snake") << text;
    }
    // A camelCase spelling alone fills the field; unknown keys are ignored.
    const auto r =
        VelmorForYou::decode(R"({"version":1,"extra":[1],"needs":[{"key":"k","commitLine":"c","zzz":{}}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->needs.at(0).commitLine, "c");
}

// What the reader accepts and which of several spellings counts, as a parsed JSON object reads
// them: the last of equal keys, and of two snake_case spellings the later in byte order.
TEST(SummaryFields, ReadsTextsAsAParsedObjectDoes) {
    // Builds a text of exactly `depth` levels: the outer object is one and the loop, which starts
    // at 1, adds depth - 1 arrays. nested(64) is the object with 63 arrays inside it.
    const auto nested = [](int depth) {
        std::string text = R"({"version":1,"x":)";
        for (int i = 1; i < depth; ++i) text += "[";
        text += "1";
        for (int i = 1; i < depth; ++i) text += "]";
        return text + "}";
    };
    const struct {
        std::string text;
        std::optional<std::string> commitLine;  // of the first need; none when the file is refused
    } cases[] = {
        {R"({"version":1,"needs":[{"key":"k","commitLine":"a","commitLine":"b"}]})", "b"},
        {R"({"version":1,"needs":[{"key":"k","commit__line":"a","commit_line":"b"}]})", "b"},
        {R"({"version":1,"needs":[{"key":"k","commit_line":"b","commit__line":"a"}]})", "b"},
        {R"({"version":1,"needs":[{"key":"k","commit_line":"a","commitLine":"b","commit_line":"c"}]})", "c"},
        {R"({"version":1,"needs":[{"key":"k","commitLine":null}]})", std::nullopt},
        {R"({"version":1,"needs":[{"key":"k","commitLine":"\u00e9\ud83d\ude00"}]})",
         "\xc3\xa9\xf0\x9f\x98\x80"},
        {R"({"version":1,"needs":[{"key":"k","commitLine":"a"}]} x)", std::nullopt},
        {R"({"version":1,"needs":[{"key":"k","commitLine":"a")", std::nullopt},
        {"{\"version\":1,\"needs\":[{\"key\":\"k\",\"commitLine\":\"\xff\"}]}", std::nullopt},
        {R"({"version":1,"needs":[{"key":"k","commitLine":3}]})", std::nullopt},
        {R"({"version":1.0,"needs":[{"key":"k","commitLine":"a"}]})", std::nullopt},
        {R"({"version":18446744073709551615,"needs":[{"key":"k","commitLine":"a"}]})", std::nullopt},
        {R"({"version":1,"needs":[{"key":"k","commitLine":"a"}],"extra":[[[{"deep":true}]]]})", "a"},
    };
    for (const auto& c : cases) {
        const auto r = VelmorForYou::decode(c.text);
        // A refused file and a need without a commit line both give nullopt here, so the row with
        // null cannot tell the two apart. The separate check after the loop does that.
        EXPECT_EQ(r && !r->needs.empty() ? r->needs[0].commitLine : std::nullopt, c.commitLine) << c.text;
    }
    // A member holding null reads as missing; the file is still read.
    EXPECT_TRUE(VelmorForYou::decode(R"({"version":1,"needs":[{"key":"k","commitLine":null}]})"));
    // Nesting as deep as any wire text may be is read; one level more is refused.
    EXPECT_TRUE(VelmorForYou::decode(nested(64)));
    // 64 arrays inside the object make 65 levels. The array sits under the unknown key x, so the
    // limit holds for parts of the text that no field reads.
    EXPECT_FALSE(VelmorForYou::decode(nested(65)));
}

TEST(VelmorSummary, AcceptsOnlyVersionOneOfTheRightShape) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"version":1})", true},
        {R"({"version":1,"generated_at":null,"needs":{"x":1}})", true},  // null optional, unknown key
        {R"({"version":2})", false},
        {R"({"version":"1"})", false},
        {R"({"version":1.0})", false},
        {R"({})", false},
        {R"([])", false},
        {R"({"version":1} x)", false},
        {R"({"version":1,"recent":[{"kind":"k"}]})", false},  // event without line
        {R"({"version":1,"tasks":[{"what":"w"}]})", false},   // task without id
        {R"({"version":1,"tasks":[{"id":"t","events":[{"kind":"k","line":3}]}]})", false},
        {R"({"version":1,"now":{"needs_you":"x"}})", false},
        {R"({"version":1,"needs_you":{"todo":[{"text":null}]}})", false},
        {R"({"version":18446744073709551615})", false},
    };
    // The text is printed on failure, because the rows share one assertion and the line number
    // alone would not say which one broke.
    for (const auto& c : cases) EXPECT_EQ(VelmorSummary::decode(c.text).has_value(), c.ok) << c.text;

    // One text fills the optional parts together, so the nested records are checked as well as the
    // top level. The date-times are plain strings at this stage: generatedAt is compared with the
    // very characters of the file.
    const auto full = VelmorSummary::decode(
        R"({"version":1,"generated_at":"2026-12-16T08:00:00Z","recent":[{"kind":"report-landed","line":"L",
            "at":"2026-12-16T08:00:00+01:00","source":{"repo":"r"},"tasks":["a","b"]}],
            "tasks":[{"id":"t1","status_text":"going","sources":[{"path":"p"}]}]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->generatedAt, "2026-12-16T08:00:00Z");
    EXPECT_EQ(full->recent->at(0).source->repo, "r");
    EXPECT_EQ(full->recent->at(0).tasks->size(), 2u);
    EXPECT_EQ(full->tasks->at(0).statusText, "going");
}

TEST(VelmorSummary, TodoPrefersTheNeedsObjectOverNow) {
    const struct {
        const char* text;
        std::vector<std::string> todo;
    } cases[] = {
        {R"({"version":1})", {}},
        {R"({"version":1,"needs_you":{},"now":{"needs_you":["x"]}})", {}},
        {R"({"version":1,"needs_you":{"todo":[]},"now":{"needs_you":["x","y"]}})", {}},
        {R"({"version":1,"now":{"needs_you":["x","y"]}})", {"x", "y"}},
        {R"({"version":1,"needs_you":{"todo":[{"text":"a"}]},"needs":{"todo":[{"text":"b"}]}})", {"a"}},
    };
    for (const auto& c : cases) {
        const auto s = VelmorSummary::decode(c.text);
        ASSERT_TRUE(s) << c.text;
        std::vector<std::string> got;
        for (const auto& n : s->todo()) got.push_back(n.text);
        EXPECT_EQ(got, c.todo) << c.text;
    }
}

TEST(VelmorDay, ReadsTheFirstTenCharactersAsALocalDay) {
    // The time and the Z after the tenth character are not used, so the day is 8 March in whatever
    // zone the test runs, even though that instant may fall on another local date.
    const auto day = VelmorSummary::day(std::string("2026-03-08T23:59:59Z"));
    ASSERT_TRUE(day);
    EXPECT_EQ(VelmorDay::key(*day), "2026-03-08");
    // The value read is already the start of its day, so taking the start again must change
    // nothing. Day arithmetic elsewhere can rely on that.
    EXPECT_EQ(VelmorDay::start(*day), *day);
    // Month and day need two digits each: "2026-3-8 10:00" is long enough, but its first ten
    // characters are "2026-3-8 1". A date of the right form must also exist, which rules out 30
    // February and month 13, and full-width digits do not count as digits.
    for (const char* bad :
         {"", "2026-3-8", "2026-3-8 10:00", "2026-02-30", "2026-13-01", "2026/03/08", "２０２６-03-08"}) {
        EXPECT_FALSE(VelmorSummary::day(std::string(bad))) << bad;
    }
    EXPECT_FALSE(VelmorSummary::day(std::nullopt));
}

// A good entry does not save its neighbours: in the needs row the first entry has a key, the
// second has none, and the file is refused. Numbers and flags are strict too, so 2.5 days and
// "yes" for a boolean fail. A for_you with a body and no headline is accepted.
TEST(VelmorForYou, RejectsTheWholeFileForOneBadEntry) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"version":1})", true},
        {R"({"version":2})", false},
        {R"({"version":"1"})", false},
        {R"({"needs":[]})", false},
        {R"({"version":1,"needs":[{"key":"a"},{"source":"report"}]})", false},
        {R"({"version":1,"ledger":[{"month":"2026-12","rows":[{"date":"d"}]}]})", false},
        {R"({"version":1,"decisions":[{"key":"d","days_to_revisit":2.5}]})", false},
        {R"({"version":1,"files":[{"key":"f","path":"p","read_only":"yes"}]})", false},
        {R"({"version":1,"projects":[{"key":"p"}]})", false},
        {R"({"version":1,"life":[{"key":"l","domain":"home","for_you":{"body":"b"}}]})", true},
        {R"({"version":1,"needs":{"key":"a"}})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorForYou::decode(c.text).has_value(), c.ok) << c.text;
}

TEST(VelmorForYou, VisibleNeedsSortBySinceThenKeyAndSkipHidden) {
    // The entries are written out of order, and a and b share a date, so the result depends on
    // both sort keys.
    const auto r = VelmorForYou::decode(R"({"version":1,"needs":[
        {"key":"b","since":"2026-12-02"},{"key":"z"},{"key":"a","since":"2026-12-02"},
        {"key":"c","since":"2026-12-01T09:00:00Z"},{"key":"gone","since":"2026-11-01"}]})");
    ASSERT_TRUE(r);
    std::vector<std::string> keys;
    for (const auto& n : r->visibleNeeds([](const std::string& k) { return k == "gone"; }))
        keys.push_back(n.key);
    // z has no since and comes first, then c from 1 December, then a and b, whose equal dates
    // leave the key to decide. The need called gone is dropped because the callback returned true
    // for it.
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "c", "a", "b"}));
}

// A status counts when it is exactly "proposed" or begins with "waiting", both in lower case only.
// Apart from the status, a revisit at most 7 days off counts: 8 does not, 7 does, and so does -3,
// a date already past.
TEST(VelmorForYou, DecisionsThatNeedTheUser) {
    const struct {
        const char* decision;
        bool needs;
    } cases[] = {
        {R"({"key":"k","status":"proposed"})", true},
        {R"({"key":"k","status":"Proposed"})", false},
        {R"({"key":"k","status":"waiting on Sam"})", true},
        {R"({"key":"k","status":"Waiting"})", false},
        {R"({"key":"k"})", false},
        {R"({"key":"k","status":"accepted","days_to_revisit":8})", false},
        {R"({"key":"k","status":"accepted","days_to_revisit":7})", true},
        {R"({"key":"k","days_to_revisit":-3})", true},
    };
    for (const auto& c : cases) {
        const auto r = VelmorForYou::decode(std::string(R"({"version":1,"decisions":[)") + c.decision + "]}");
        ASSERT_TRUE(r) << c.decision;
        EXPECT_EQ(r->decisions.at(0).needsUser(), c.needs) << c.decision;
        // The ring list must agree with needsUser(), so each text holds a single decision and the
        // list has one entry or none.
        EXPECT_EQ(r->ringDecisions().size(), c.needs ? 1u : 0u) << c.decision;
    }
}

TEST(VelmorForYou, AgesCountCalendarDays) {
    // Reading gives the start of the local day, so adding 12 hours puts the clock at midday.
    const Time noon = *VelmorDay::read(std::string("2026-12-16")) + 12h;
    const struct {
        const char* since;
        std::optional<std::string> age;
    } cases[] = {
        {"2026-12-16", "today"},   {"2026-12-15", "1 day"}, {"2026-12-15T23:59:00Z", "1 day"},
        {"2026-12-06", "10 days"}, {"2026-12-23", "today"}, {"2026-1-16", std::nullopt},
    };
    // Only dates are subtracted: 23:59 on the 15th is about twelve hours before noon on the 16th,
    // yet it reads "1 day", and the 6th gives 16 - 6 = 10 days. A date in the future reads
    // "today", and a malformed one gives no age.
    for (const auto& c : cases) EXPECT_EQ(VelmorForYou::age(std::string(c.since), noon), c.age) << c.since;
}

TEST(VelmorTodayWords, ReadsEveryPieceAndLosesTheFileForOneBadEntry) {
    // Unlike the other two records this one needs no version: an empty object decodes, and equals
    // a default-made value because every piece is optional.
    const auto empty = VelmorTodayWords::decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, VelmorTodayWords{});

    // The version 9 is ignored, and right_now wins over rightNow as in the other records.
    const auto w = VelmorTodayWords::decode(R"({"version":9,"right_now":"r","rightNow":"camel",
        "day_line":[{"time":"09:00","caption":"c"}],
        "bullets":[{"state":"done","text":"t","links":[{"label":"l","path":"reports/a.md"}]}],
        "in_flight":[{"name":"n","next":"x","whose":"yours"}],"done_today":[{"text":"d"}],"written_at":"w"})");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rightNow, "r");
    EXPECT_EQ(w->bullets->at(0).links->at(0).path, "reports/a.md");
    EXPECT_EQ(w->inFlight->at(0).whose, "yours");
    EXPECT_EQ(w->doneToday->at(0).text, "d");

    // Each text breaks one rule: a bullet without a state, a link without a path, a day line
    // without a caption, finished work without a text, work in flight without a name, a list where
    // a string belongs, and an array as the whole file.
    for (const char* bad : {R"({"bullets":[{"text":"t"}]})",
                            R"({"bullets":[{"state":"s","text":"t","links":[{"label":"l"}]}]})",
                            R"({"day_line":[{"time":"t"}]})", R"({"done_today":[{}]})",
                            R"({"in_flight":[{"where":"w"}]})", R"({"right_now":["x"]})", "[]"}) {
        EXPECT_FALSE(VelmorTodayWords::decode(bad)) << bad;
    }
}

TEST(VelmorWhen, AgoAndMonthWords) {
    // Five past midnight separates calendar days from elapsed hours: 08:00 on the 15th is well
    // under a day earlier but must read "yesterday".
    const Time justAfterMidnight = *VelmorDay::read(std::string("2026-12-16")) + 5min;
    const struct {
        const char* day;
        std::optional<std::string> words;
    } cases[] = {
        {"2026-12-16", "today"},
        {"2026-12-20", "today"},
        {"2026-12-15", "yesterday"},
        {"2026-12-14", "2 days ago"},
        {"2026-12-03", "13 days ago"},
        {"2026-12-02", "Wed 2 Dec"},
        {"2026-12-15T08:00:00Z", "yesterday"},
        {"", std::nullopt},
        {"2026-12-1", std::nullopt},
        {"2026-12-xx", std::nullopt},
    };
    // Counting from the 16th, the 3rd is 13 days back and still counted in days, while the 2nd is
    // 14 back and turns into a written date. Later days read "today", and text that is not a date
    // gives no words.
    for (const auto& c : cases)
        EXPECT_EQ(VelmorWhen::ago(std::string(c.day), justAfterMidnight), c.words) << c.day;
    EXPECT_EQ(VelmorWhen::ago(std::nullopt, justAfterMidnight), std::nullopt);

    EXPECT_EQ(VelmorWhen::month("2026-12"), "December 2026");
    // A key that is not a real month comes back unchanged, so a heading made from it still shows
    // something.
    for (const char* key : {"2026-13", "2026-1", "December", ""}) EXPECT_EQ(VelmorWhen::month(key), key);
}

}  // namespace
}  // namespace velmor
