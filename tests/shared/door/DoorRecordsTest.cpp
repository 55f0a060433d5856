/*
 * Checks records at the JSON boundary: what encoding writes and what reading accepts or refuses.
 * The scope tests start from the valid DoorScope that scope() builds and change a copy of it or of
 * its JSON, so that a refusal can be traced to the change. The shelf records are checked by round
 * trips, and the hit also by its exact text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/door/DoorScope.h"
#include "shared/door/ShelfHit.h"
#include "shared/door/ShelfRefusal.h"
#include "shared/json/RecordCoding.h"

namespace velmor {
namespace {

// Leaves hidden unset, which the first test depends on; engine and skills keep their defaults.
DoorScope scope() {
    DoorScope s;
    s.session = std::string(32, 'a');
    s.life = "life-1";
    s.data = "/home/p/V/data";
    s.record = "/home/p/.velmor/chat/record/record.jsonl";
    s.userWords = "keep that";
    s.closed = {"/home/p/.ssh"};
    return s;
}

TEST(DoorScope, OptionalHiddenIsLeftOutAndNullReadsAsNone) {
    auto text = RecordCoding::encode(scope());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("hidden"), std::string::npos);
    EXPECT_NE(text->find("\"closed\":[\"/home/p/.ssh\"]"), std::string::npos) << *text;

    auto withNull = nlohmann::json::parse(*text);
    withNull["hidden"] = nullptr;
    withNull["later"] = 3;  // unknown keys are ignored
    auto read = DoorScope::fromJson(withNull);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->hidden);
    EXPECT_EQ(read->closed, scope().closed);

    auto hidden = scope();
    hidden.hidden = std::vector<std::string>{"order-form"};
    auto again = RecordCoding::decode<DoorScope>(RecordCoding::encode(hidden));
    ASSERT_TRUE(again && again->hidden);
    EXPECT_EQ(*again->hidden, std::vector<std::string>{"order-form"});
}

TEST(DoorScope, AMissingOrWronglyTypedFieldRejectsTheScope) {
    auto good = scope().toJson();
    for (const char* key : {"session", "life", "data", "engine", "skills", "record", "userWords", "closed"}) {
        // A fresh copy for each key, so exactly one is missing at a time.
        auto missing = good;
        missing.erase(key);
        EXPECT_FALSE(DoorScope::fromJson(missing)) << key;
    }
    // Three kinds of mismatch: an array with a number in it, a string in place of an array, and a
    // number in place of a string. hidden may be absent, but when present it has to have the right
    // type.
    for (auto [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"closed", nlohmann::json::array({1})}, {"hidden", "order-form"}, {"life", 4}}) {
        auto wrong = good;
        wrong[key] = value;
        EXPECT_FALSE(DoorScope::fromJson(wrong)) << key;
    }
}

TEST(ShelfRecords, HitWithoutDateHasNoDateKeyAndBothRoundTrip) {
    ShelfHit hit{"/d/now.md", 3, "Now", "a b", std::nullopt};
    auto text = RecordCoding::encode(hit);
    ASSERT_TRUE(text);
    // nlohmann::json sorts object keys by default, so the text is predictable: excerpt, file,
    // line, title.
    EXPECT_EQ(*text, R"({"excerpt":"a b","file":"/d/now.md","line":3,"title":"Now"})");
    EXPECT_EQ(RecordCoding::decode<ShelfHit>(text), hit);
    hit.date = "2026-03-06";
    EXPECT_EQ(RecordCoding::decode<ShelfHit>(RecordCoding::encode(hit)), hit);
    // A line number must be whole: 1.5 is refused and not cut to 1.
    EXPECT_FALSE(RecordCoding::decode<ShelfHit>(
        std::string(R"({"file":"/d/a.md","line":1.5,"title":"","excerpt":""})")));

    ShelfRefusal refusal{"The notes are not ready."};
    EXPECT_EQ(RecordCoding::decode<ShelfRefusal>(RecordCoding::encode(refusal)), refusal);
    EXPECT_FALSE(RecordCoding::decode<ShelfRefusal>(std::string("{}")));
}

}  // namespace
}  // namespace velmor
