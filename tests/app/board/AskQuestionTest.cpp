/*
 * Checks how AskQuestion turns the JSON input of a question tool call into questions and how it
 * turns the picked labels back into answers. The helpers build JSON that parses, and a test then
 * spoils or adds one part, so that a failure points at a single rule. Picks are matched to
 * questions by position, while the answers are keyed by question text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velmor/board/AskQuestion.h"

using namespace velmor;
using Json = nlohmann::json;

namespace {

Json option(const std::string& label) {
    return {{"label", label}};
}
// Without options of its own a question gets two, the smallest count the tests show to parse, so a
// case about something else is not refused for its options.
Json q(const std::string& text, Json options = Json::array({option("A"), option("B")})) {
    return {{"question", text}, {"options", options}};
}

}  // namespace

TEST(AskQuestionTest, ParseRejectsMalformedInput) {
    Json five = Json::array({q("1"), q("2"), q("3"), q("4"), q("5")});
    struct Case {
        const char* why;
        Json input;
    } cases[] = {
        {"empty", Json::object()},
        {"five questions", {{"questions", five}}},
        {"no questions", {{"questions", Json::array()}}},
        {"questions as object", {{"questions", q("x")}}},
        {"one option", {{"questions", Json::array({q("x", Json::array({option("A")}))})}}},
        {"five options",
         {{"questions", Json::array({q("x", Json::array({option("1"), option("2"), option("3"), option("4"),
                                                         option("5")}))})}}},
        {"empty label", {{"questions", Json::array({q("x", Json::array({option("A"), option("")}))})}}},
        {"missing label",
         {{"questions", Json::array({q("x", Json::array({option("A"), {{"description", "d"}}}))})}}},
        {"empty question", {{"questions", Json::array({q(""), q("y")})}}},
        {"question not text",
         {{"questions",
           Json::array({{{"question", 3}, {"options", Json::array({option("A"), option("B")})}}})}}},
    };
    // The reason goes out with a failure, since all cases share this one line.
    for (const Case& c : cases) EXPECT_FALSE(AskQuestion::parse(c.input)) << c.why;
}

TEST(AskQuestionTest, ParseKeepsOptionalFieldsLeniently) {
    Json item =
        q("Which?",
          Json::array({{{"label", "A"}, {"description", 7}}, {{"label", "B"}, {"description", "b"}}}));
    // The header has 21 characters and is cut after 12, which leaves the trailing space and adds
    // no ellipsis.
    item["header"] = "A header of twenty ch";
    // A string is not a JSON boolean, so the field falls back to false instead of failing the
    // whole parse; the numeric description above likewise becomes empty.
    item["multiSelect"] = "true";
    auto ask = AskQuestion::parse({{"questions", Json::array({item, q("Second")})}});
    ASSERT_TRUE(ask);
    ASSERT_EQ(ask->questions.size(), 2u);
    EXPECT_EQ(ask->questions[0].header, "A header of ");
    EXPECT_FALSE(ask->questions[0].multiSelect);
    EXPECT_EQ(ask->questions[0].options[0].description, "");
    EXPECT_EQ(ask->questions[0].options[1].description, "b");
    EXPECT_EQ(ask->questions[1].header, "");
}

TEST(AskQuestionTest, AnsweredCountAndAnswers) {
    Json multi = q("Which files?");
    multi["multiSelect"] = true;
    auto ask = AskQuestion::parse({{"questions", Json::array({q("Pick one"), multi, q("Third")})}});
    ASSERT_TRUE(ask);
    // An empty pick counts as unanswered, and so does a question past the end of the picks.
    EXPECT_EQ(ask->answeredCount({{"A"}, {}}), 1);
    // Four picks for three questions give 3, because the surplus pick has no question.
    EXPECT_EQ(ask->answeredCount({{"A"}, {"B"}, {"A"}, {"x"}}), 3);
    // A single-choice question keeps just "A" of its two labels, a multi-select one gives an array
    // even for one label, and the third question, without a pick, gets no key.
    Json answers = AskQuestion::buildAnswers(ask->questions, {{"A", "B"}, {"B"}});
    EXPECT_EQ(answers, (Json{{"Pick one", "A"}, {"Which files?", Json::array({"B"})}}));
    EXPECT_EQ(AskQuestion::buildAnswers(ask->questions, {{"A"}, {}}), (Json{{"Pick one", "A"}}));
    // The same question text twice: the later answer wins.
    auto twice = AskQuestion::parse({{"questions", Json::array({q("Same"), q("Same")})}});
    EXPECT_EQ(AskQuestion::buildAnswers(twice->questions, {{"A"}, {"B"}}), (Json{{"Same", "B"}}));
}
