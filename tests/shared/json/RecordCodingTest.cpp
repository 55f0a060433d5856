/*
 * Describes structs as tuples of field descriptions and checks how the record functions turn them
 * into JSON and back. Each field ties a key to a member pointer and may carry a coder for the
 * value; the kind of field decides what an absent, null or mistyped key means. Reading gives a
 * whole record or nothing, so the tests compare optionals. Most tests start from a good object or
 * a table of JSON texts, change one thing, and compare the result with the value expected.
 */
#include "shared/json/RecordCoding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/cards/CardChoice.h"

namespace velmor {
namespace {

using nlohmann::json;

// A nested record with its own toJson and fromJson. Sample holds it directly and inside an
// optional list without naming a coder, so its own conversion and check apply there as well.
struct Inner {
    std::string name;
    bool operator==(const Inner&) const = default;
    json toJson() const;
    static std::optional<Inner> fromJson(const json& value);
};

constexpr auto kInnerFields = std::tuple{record::field("name", &Inner::name)};
json Inner::toJson() const {
    return record::write(*this, kInnerFields);
}
std::optional<Inner> Inner::fromJson(const json& value) {
    // The last argument is a check run on the record once its fields are read. An empty name makes
    // the result nullopt even though the JSON type was right, and a list or record holding such an
    // item is refused with it.
    return record::read<Inner>(value, kInnerFields, [](const Inner& i) { return !i.name.empty(); });
}

// Holds one member for each kind of value under test. The initializer of tries matters: it is the
// value a defaulted field falls back to when its key is missing.
struct Sample {
    std::string text;
    std::int64_t count = 0;
    std::int32_t small = 0;
    double share = 0;
    bool on = false;
    std::vector<std::string> words;
    std::optional<std::string> note;
    std::optional<std::vector<Inner>> inners;
    Inner one;
    CardChoice choice = CardChoice::No;
    std::vector<CardChoice> choices;
    std::uint32_t tries = 3;
    json raw;
    bool operator==(const Sample&) const = default;
};

// Builds a coder from a pair of functions, enum to name and name to enum. listOf(kChoice) lifts
// the same coder to a vector, so single values and lists share one spelling.
constexpr auto kChoice = record::names(cardChoiceName, cardChoiceFromName);
constexpr auto kSampleFields = std::tuple{
    record::field("text", &Sample::text),
    record::field("count", &Sample::count),
    record::field("small", &Sample::small),
    record::field("share", &Sample::share),
    record::field("on", &Sample::on),
    record::field("words", &Sample::words),
    record::field("note", &Sample::note),
    record::field("inners", &Sample::inners),
    record::field("one", &Sample::one),
    record::field("choice", &Sample::choice, kChoice),
    record::field("choices", &Sample::choices, record::listOf(kChoice)),
    record::defaulted("tries", &Sample::tries),
    record::field("raw", &Sample::raw),
};

// A complete valid object with every key of kSampleFields present. Tests take a fresh copy and
// spoil one part, so a refusal can be put down to that part. The tries value of 9 differs from the
// default 3, which shows whether it was really read.
json whole() {
    return json::parse(R"({"text":"a","count":-5,"small":7,"share":0.5,"on":true,"words":["x","y"],
        "note":"n","inners":[{"name":"i"}],"one":{"name":"o"},"choice":"project",
        "choices":["once","no"],"tries":9,"raw":{"any":[1,2]}})");
}

TEST(RecordCodingTest, AWholeRecordReadsAndWritesBackTheSameObject) {
    auto read = record::read<Sample>(whole(), kSampleFields);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->count, -5);
    EXPECT_EQ(read->choice, CardChoice::Project);
    EXPECT_EQ(read->choices, (std::vector{CardChoice::Once, CardChoice::No}));
    ASSERT_TRUE(read->inners);
    EXPECT_EQ(read->inners->at(0).name, "i");
    // Plain json objects compare by key and value, so this proves that nothing is lost or added
    // but says nothing about key order.
    EXPECT_EQ(record::write(*read, kSampleFields), whole());
}

TEST(RecordCodingTest, OptionalAndDefaultedMembersMayBeAbsentOrNull) {
    for (const char* how : {"absent", "null"}) {
        SCOPED_TRACE(how);
        json in = whole();
        // These three are the keys that may go missing: two optionals and one defaulted member.
        // Absent and null must lead to the same record.
        for (const char* key : {"note", "inners", "tries"}) {
            if (std::string(how) == "absent")
                in.erase(key);
            else
                in[key] = nullptr;
        }
        auto read = record::read<Sample>(in, kSampleFields);
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->note);
        EXPECT_FALSE(read->inners);
        // The 9 from whole() is gone, so this 3 comes from the member's initializer.
        EXPECT_EQ(read->tries, 3u);
        json out = record::write(*read, kSampleFields);
        EXPECT_FALSE(out.contains("note"));  // an empty optional is left out, never null
        EXPECT_FALSE(out.contains("inners"));
        EXPECT_EQ(out["tries"], 3);  // a defaulted member is always written
    }
}

TEST(RecordCodingTest, AMemberOfTheWrongKindRefusesTheWholeRecord) {
    struct Case {
        const char* key;
        json value;  // null means: take the key away
    };
    // Integer cases sit outside the member's range: 2^63 is one above the int64 maximum, 2^40 is
    // too big for both int32 and uint32, and -1 does not fit an unsigned member. Booleans, quoted
    // numbers and fractions are not taken as integers either. Choice names must match exactly,
    // including case and trailing blanks.
    const std::vector<Case> cases = {
        {"text", nullptr},
        {"text", 1},
        {"count", 1.5},
        {"count", true},
        {"count", "1"},
        {"count", json(std::uint64_t{1} << 63)},
        {"small", 1ll << 40},
        {"share", "0.5"},
        {"on", 1},
        {"words", json::array({"x", 2})},
        {"words", "x"},
        {"note", 3},
        {"inners", json::array({json::object()})},  // the inner record's own check refuses it
        {"one", "o"},
        {"choice", "Project"},
        {"choice", "project "},
        {"choice", ""},
        {"choices", json::array({"once", "sometimes"})},
        {"tries", -1},
        {"tries", json(std::uint64_t{1} << 40)},
        {"raw", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        json in = whole();
        // A null in the table erases the key instead of storing null, so the rows with nullptr
        // test absence. Even the raw member, which takes any JSON, needs its key.
        if (c.value.is_null())
            in.erase(c.key);
        else
            in[c.key] = c.value;
        EXPECT_FALSE(record::read<Sample>(in, kSampleFields));
    }
    EXPECT_FALSE(record::read<Sample>(json::array(), kSampleFields));
}

TEST(RecordCodingTest, KeysTheRecordDoesNotNameAreIgnored) {
    json in = whole();
    // Unknown keys do not fail a read, so an object carrying additional keys can still be read by
    // this field list.
    in["later"] = {{"field", 1}};
    EXPECT_TRUE(record::read<Sample>(in, kSampleFields));
}

TEST(RecordCodingTest, EncodeAndDecodeGoThroughWireText) {
    auto read = record::read<Sample>(whole(), kSampleFields);
    ASSERT_TRUE(read);
    Inner inner{"a/b é"};
    auto text = RecordCoding::encode(std::vector{inner, inner});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"name":"a/b é"},{"name":"a/b é"}])");
    EXPECT_EQ(RecordCoding::decode<std::vector<Inner>>(text), (std::vector{inner, inner}));
    // One bad item fails the list whole.
    EXPECT_FALSE(RecordCoding::decode<std::vector<Inner>>(std::string(R"([{"name":"a"},{"name":""}])")));
    EXPECT_FALSE(RecordCoding::decode<Inner>(std::string("{")));
    // decode takes optional text, so the result of encode can be passed straight in. A missing
    // text gives an empty result, just as malformed text does.
    EXPECT_FALSE(RecordCoding::decode<Inner>(std::nullopt));
}

// A key always on the wire that spells its own "none" (here the empty text), and a count read as the
// wire's accessors read one.
struct Spelled {
    std::optional<CardChoice> choice;
    std::int64_t count = 0;
    bool operator==(const Spelled&) const = default;
};

// A hand-written coder: write fills the JSON and read fills the member, and each returns false to
// refuse. It handles the optional itself, so "no value" is a text on the wire and not a missing
// key.
struct EmptyIsNone {
    bool write(json& out, const std::optional<CardChoice>& value) const {
        out = value ? std::string(cardChoiceName(*value)) : std::string();
        return true;
    }
    bool read(const json& in, std::optional<CardChoice>& out) const {
        // The type test must come before get_ref, which throws when the JSON value is not a
        // string.
        if (!in.is_string()) return false;
        const auto& name = in.get_ref<const std::string&>();
        // The member is cleared first so that an empty name succeeds with no value left in it. An
        // unknown name such as "maybe" also leaves it empty, but there has_value() returns false
        // and the read is refused; the return value is what tells the two apart.
        out.reset();
        if (name.empty()) return true;
        out = cardChoiceFromName(name);
        return out.has_value();
    }
};

// whole() passes the entire optional to the coder, where field() would leave out an empty one.
// wireWhole lets an integer be written as 3.0.
constexpr auto kSpelledFields = std::tuple{record::whole("choice", &Spelled::choice, EmptyIsNone{}),
                                           record::field("count", &Spelled::count, record::wireWhole)};

TEST(RecordCodingTest, AWholeMemberIsAlwaysWrittenAndAWireWholeNumberMayBeWrittenAsAFraction) {
    EXPECT_EQ(record::write(Spelled{}, kSpelledFields), json::parse(R"({"choice":"","count":0})"));
    EXPECT_EQ(record::write(Spelled{CardChoice::Once, 2}, kSpelledFields),
              json::parse(R"({"choice":"once","count":2})"));
    struct Case {
        const char* in;
        std::optional<Spelled> read;
    };
    // 3.0 reads as 3 because it has no fractional part, while 1.5 is refused rather than rounded.
    // 9223372036854775808 is 2^63, one past the largest int64, and is refused instead of wrapping.
    const std::vector<Case> cases = {
        {R"({"choice":"","count":3})", Spelled{std::nullopt, 3}},
        {R"({"choice":"no","count":3.0})", Spelled{CardChoice::No, 3}},
        {R"({"choice":"no","count":-2})", Spelled{CardChoice::No, -2}},
        {R"({"count":3})", std::nullopt},  // the whole member's key must be there
        {R"({"choice":null,"count":3})", std::nullopt},
        {R"({"choice":"maybe","count":3})", std::nullopt},
        {R"({"choice":"","count":1.5})", std::nullopt},
        {R"({"choice":"","count":true})", std::nullopt},
        {R"({"choice":"","count":9223372036854775808})", std::nullopt},
        {R"({"choice":""})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(record::read<Spelled>(json::parse(c.in), kSpelledFields), c.read);
    }
}

struct Sparse {
    std::string name;
    std::vector<std::string> tags;
    bool operator==(const Sparse&) const = default;
};

// unlessEmpty gives a plain vector the wire form of an optional: an empty list writes no key, and
// a missing key reads as an empty list. Absent and [] therefore read alike, and writing either one
// back drops the key.
constexpr auto kSparseFields =
    std::tuple{record::field("name", &Sparse::name), record::unlessEmpty("tags", &Sparse::tags)};

TEST(RecordCodingTest, AnUnlessEmptyMemberIsLeftOffWhenEmptyAndAbsentReadsAsEmpty) {
    EXPECT_EQ(record::write(Sparse{"a", {}}, kSparseFields), json::parse(R"({"name":"a"})"));
    EXPECT_EQ(record::write(Sparse{"a", {"t"}}, kSparseFields), json::parse(R"({"name":"a","tags":["t"]})"));
    EXPECT_EQ(record::read<Sparse>(json::parse(R"({"name":"a"})"), kSparseFields), (Sparse{"a", {}}));
    EXPECT_EQ(record::read<Sparse>(json::parse(R"({"name":"a","tags":[]})"), kSparseFields),
              (Sparse{"a", {}}));
    // Present means present: null is not an empty list.
    for (const char* tags : {"null", "\"t\"", "[1]"}) {
        SCOPED_TRACE(tags);
        // The text is spliced into the JSON unquoted, so each entry must itself be valid JSON; the
        // string case carries its own quotes.
        EXPECT_FALSE(record::read<Sparse>(json::parse(std::string(R"({"name":"a","tags":)") + tags + "}"),
                                          kSparseFields));
    }
}

TEST(RecordCodingTest, ValuesByNameAreOneObjectOfThoseValues) {
    struct Named {
        std::map<std::string, std::string> byName;
    };
    // byName makes the map's keys the keys of one JSON object. They are data, not field names, so
    // "a/b" and "é" pass through unchanged, and an empty value is kept.
    constexpr auto fields = std::tuple{record::field("byName", &Named::byName, record::byName)};
    const auto in = json::parse(R"({"byName":{"a/b":"1","é":""}})");
    auto read = record::read<Named>(in, fields);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->byName, (std::map<std::string, std::string>{{"a/b", "1"}, {"é", ""}}));
    EXPECT_EQ(record::write(*read, fields), in);
    // An empty map is still written, as {}, unlike an unlessEmpty list. Reading follows suit: the
    // key must be present and hold an object.
    EXPECT_EQ(record::write(Named{}, fields), json::parse(R"({"byName":{}})"));
    for (const char* bad : {R"({"byName":{"a":1}})", R"({"byName":[]})", R"({"byName":null})", R"({})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(record::read<Named>(json::parse(bad), fields));
    }
}

TEST(RecordCodingTest, ValuesByNameGoThroughTheirOwnType) {
    struct Lists {
        std::map<std::string, std::vector<std::string>> byName;
        std::optional<std::map<std::string, std::vector<Inner>>> inners;
    };
    // The same coder serves a map and an optional map. Each value is converted by its own type, so
    // a wrong list item or an Inner with an empty name, deep inside, refuses the outer record.
    constexpr auto fields = std::tuple{record::field("byName", &Lists::byName, record::byName),
                                       record::field("inners", &Lists::inners, record::byName)};
    const auto in = json::parse(R"({"byName":{"p":["a","b"],"q":[]},"inners":{"x":[{"name":"i"}]}})");
    auto read = record::read<Lists>(in, fields);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->byName.at("p"), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(read->inners);
    EXPECT_EQ(record::write(*read, fields), in);
    EXPECT_FALSE(record::write(Lists{}, fields).contains("inners"));
    for (const char* bad : {R"({"byName":{"p":[1]}})", R"({"byName":{"p":"a"}})",
                            R"({"byName":{},"inners":{"x":[{"name":""}]}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(record::read<Lists>(json::parse(bad), fields));
    }
}

TEST(RecordCodingTest, OneCaseFindsTheSingleCaseOfAnEnumerationObject) {
    constexpr std::array<std::string_view, 3> cases = {"pass", "ask", "deny"};
    struct Row {
        const char* text;
        std::optional<std::size_t> index;
    };
    // A match needs exactly one key from the list, with an object as its payload. "ask" gives
    // index 1, its position in cases; two known keys or none give nothing, while unknown keys
    // neither help nor hurt.
    const std::vector<Row> rows = {
        {R"({"ask":{"_0":1}})", 1},
        {R"({"deny":{},"later":{"x":1}})", 2},  // keys that name no case are ignored
        {R"({"pass":{},"deny":{}})", std::nullopt},
        {R"({"later":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"ask":"x"})", std::nullopt},  // the payload must be an object
        {R"({"ask":null})", std::nullopt},
        {R"(["ask"])", std::nullopt},
        {R"("ask")", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        json in = json::parse(row.text);
        auto found = record::oneCase(in, cases);
        ASSERT_EQ(found.has_value(), row.index.has_value());
        if (!found) continue;
        EXPECT_EQ(found->index, *row.index);
        // The payload is a pointer into the parsed object, not a copy, so the JSON must outlive
        // the result. That is why in is a named variable here.
        EXPECT_EQ(found->payload, &in[std::string(cases[*row.index])]);
    }
}

// Keys out of alphabetical order, a nested record and an optional, so that an ordered writer that
// sorted anywhere, or wrote an empty optional, shows.
struct Ordered {
    std::string zulu;
    std::optional<std::int64_t> mike;
    std::vector<Ordered> kids;
    std::string alpha;
    bool operator==(const Ordered&) const = default;
    // Returning ordered_json is what keeps nested records in order: a plain json object sorts its
    // keys, and a child converted through it would already have lost the field list's order.
    nlohmann::ordered_json toJson() const;
    static std::optional<Ordered> fromJson(const json& value);
};

constexpr auto kOrderedFields =
    std::tuple{record::field("zulu", &Ordered::zulu), record::field("mike", &Ordered::mike),
               record::field("kids", &Ordered::kids), record::field("alpha", &Ordered::alpha)};
nlohmann::ordered_json Ordered::toJson() const {
    return record::writeOrdered(*this, kOrderedFields);
}
std::optional<Ordered> Ordered::fromJson(const json& value) {
    return record::read<Ordered>(value, kOrderedFields);
}

TEST(RecordCodingTest, AnOrderedWriteKeepsTheFieldListsOrderAtEveryDepth) {
    const Ordered kid{"k", 4, {}, "a"};
    const Ordered top{"z", std::nullopt, {kid}, "b"};
    EXPECT_EQ(top.toJson().dump(),
              R"({"zulu":"z","kids":[{"zulu":"k","mike":4,"kids":[],"alpha":"a"}],"alpha":"b"})");
    // Parsing into plain json sorts the keys again, yet the record comes back equal because
    // reading looks members up by key.
    EXPECT_EQ(Ordered::fromJson(json::parse(top.toJson().dump())), top);
    // A coder that writes only plain JSON (an enum's names) still lands in its place.
    struct Named {
        CardChoice second = CardChoice::No;
        std::string first;
    };
    constexpr auto kNamedFields =
        std::tuple{record::field("second", &Named::second, kChoice), record::field("first", &Named::first)};
    // Sorted output would put "first" ahead of "second", so the expected text can only come from
    // the field list's order.
    EXPECT_EQ(record::writeOrdered(Named{CardChoice::Once, "f"}, kNamedFields).dump(),
              R"({"second":"once","first":"f"})");
}

// The defaults are deliberately not the empty values of their types: "none", 1 and {"w"} show that
// a failed read falls back to the initializer and not to a cleared member.
struct Loose {
    std::string text = "none";
    std::int64_t line = 1;
    std::optional<std::string> note = std::nullopt;
    std::vector<std::string> words = {"w"};
    std::string must;
    bool operator==(const Loose&) const = default;
};

constexpr auto kLooseFields =
    std::tuple{record::lenient("text", &Loose::text), record::lenient("line", &Loose::line),
               record::lenient("note", &Loose::note), record::lenient("words", &Loose::words),
               record::field("must", &Loose::must)};

TEST(RecordCodingTest, ALenientMemberOfAnotherTypeReadsAsItsDefault) {
    struct Case {
        const char* in;
        std::optional<Loose> read;
    };
    // A lenient member swallows absence, null, a wrong type or a fraction and keeps its default,
    // without disturbing its neighbours. The strict must field still decides whether there is a
    // record, so each accepted row supplies it.
    const std::vector<Case> cases = {
        {R"({"must":"m"})", Loose{.must = "m"}},
        {R"({"must":"m","text":null,"line":null,"note":null,"words":null})", Loose{.must = "m"}},
        {R"({"must":"m","text":5,"line":"7","note":false,"words":{}})", Loose{.must = "m"}},
        {R"({"must":"m","line":1.5})", Loose{.must = "m"}},
        // A list that fails half way keeps the default, not the items read before the fault.
        {R"({"must":"m","words":["a",2]})", Loose{.must = "m"}},
        {R"({"must":"m","text":"t","line":9,"note":"n","words":["a"]})", Loose{"t", 9, "n", {"a"}, "m"}},
        {R"({"text":"t"})", std::nullopt},  // the strict member still refuses
        {R"({"must":3})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(record::read<Loose>(json::parse(c.in), kLooseFields), c.read);
    }
    // Written as any member: the optional only with a value.
    EXPECT_EQ(record::write(Loose{.must = "m"}, kLooseFields),
              json::parse(R"({"text":"none","line":1,"words":["w"],"must":"m"})"));
}

}  // namespace
}  // namespace velmor
