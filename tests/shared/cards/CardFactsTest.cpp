/*
 * Checks the JSON text form of permission cards and of the answers to them. Cards travel as a
 * list, where one unreadable card is dropped without losing its neighbours, while a single answer
 * either reads whole or not at all.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/cards/CardAnswerWire.h"
#include "shared/cards/CardFacts.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

TEST(CardFacts, JsonRoundTripLeavesAbsentFieldsOut) {
    CardFacts c;
    c.id = "c1";
    c.session = "s";
    c.folder = "/home/u/p";
    c.kind = CardKind::HeldPush;
    c.tool = "Bash";
    c.detail = "git push origin main";
    c.host = "github.com/u/p";
    c.choices = {CardChoice::Once, CardChoice::No};
    // The half second is exact in a double, so the date can be compared for equality after the
    // round trip.
    c.asked = wire::fromWireSeconds(800000000.5);
    std::string text = CardFacts::listToText({c});
    auto parsed = nlohmann::json::parse(text);
    EXPECT_FALSE(parsed[0].contains("family"));
    EXPECT_EQ(parsed[0]["kind"], "heldPush");
    EXPECT_EQ(parsed[0]["asked"], 800000000.5);
    EXPECT_NE(text.find("github.com/u/p"), std::string::npos);  // slashes unescaped
    auto back = CardFacts::listFromText(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], c);
}

// Each change spoils one thing: an unknown kind, a missing required key, an unreadable choice, a
// host of the wrong type.
TEST(CardFacts, AListDropsOnlyTheCardsItCannotRead) {
    CardFacts good;
    good.id = "ok";
    auto goodJson = good.toJson();
    for (auto change : {std::function<void(nlohmann::json&)>([](auto& j) { j["kind"] = "mystery"; }),
                        std::function<void(nlohmann::json&)>([](auto& j) { j.erase("late"); }),
                        std::function<void(nlohmann::json&)>([](auto& j) { j["choices"] = {"maybe"}; }),
                        std::function<void(nlohmann::json&)>([](auto& j) { j["host"] = 7; })}) {
        nlohmann::json bad = goodJson;
        change(bad);
        // The bad card stands first, so reading has to go on past it to reach the good one.
        nlohmann::json list = {bad, goodJson};
        EXPECT_EQ(CardFacts::listFromText(list.dump()), std::vector<CardFacts>{good}) << bad.dump();
        EXPECT_FALSE(CardFacts::fromJson(bad)) << bad.dump();
        // A list in which no card could be read gives no value, unlike the truly empty list below,
        // which is a valid answer.
        EXPECT_FALSE(CardFacts::listFromText(nlohmann::json{bad}.dump())) << bad.dump();
    }
    EXPECT_TRUE(CardFacts::listFromText(std::string("[]")));
    EXPECT_FALSE(CardFacts::listFromText(std::nullopt));
    EXPECT_FALSE(CardFacts::listFromText(std::string("{}")));
}

TEST(CardAnswerWire, Coding) {
    CardAnswerWire a{"c/1", CardChoice::Project};
    EXPECT_EQ(a.toText(), R"({"card":"c/1","choice":"project"})");
    EXPECT_EQ(CardAnswerWire::fromText(a.toText()), a);
    // The choice must be one of the known names, or the whole answer is refused.
    EXPECT_FALSE(CardAnswerWire::fromText(R"({"card":"c","choice":"always"})"));
}

}  // namespace
}  // namespace velmor
