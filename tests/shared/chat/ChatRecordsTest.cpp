/*
 * Checks how the chat's records turn into JSON text and back. Each test starts from a valid
 * record, confirms the round trip or the exact text, then breaks one key and expects the whole
 * record to be refused. Across the records, required keys must be present with the right type, and
 * optional ones may be missing and are left out when unset. A nested record that does not read
 * takes its parent down with it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/chat/ChatActWire.h"
#include "shared/chat/ChatEventWire.h"
#include "shared/chat/ChatForgetWire.h"
#include "shared/chat/ChatForgotWire.h"
#include "shared/chat/ChatLinesWire.h"
#include "shared/chat/ChatReplacedWire.h"
#include "shared/chat/ChatStopWire.h"
#include "shared/chat/ChatTurnWire.h"
#include "shared/json/RecordCoding.h"

namespace velmor {
namespace {

// Holds just the ten required keys, so a test that adds an optional key knows it was absent
// before. It returns a fresh object on each call, which lets callers spoil it freely.
nlohmann::json turnJson() {
    return nlohmann::json{{"talk", "chat-2026-12-16"},
                          {"turn", "5b1c"},
                          {"text", "hello"},
                          {"images", nlohmann::json::array()},
                          {"folders", {"/home/me/app"}},
                          {"life", "home"},
                          {"closed", {"/home/me/.ssh"}},
                          {"data", "/home/me/V/data"},
                          {"engine", ""},
                          {"skills", ""}};
}

// Sets only the talk, the turn and the kind; whatever a kind carries besides is added by the test.
ChatEventWire event(ChatEventKind kind) {
    ChatEventWire out;
    out.talk = "chat-1";
    out.turn = "t1";
    out.kind = kind;
    return out;
}

ChatLineWire line(const char* at, const char* who, const char* text) {
    ChatLineWire out;
    out.at = at;
    out.who = who;
    out.text = text;
    return out;
}

// The names come back in alphabetical order, the order in which nlohmann's default object keeps
// its keys, whatever their order in the text.
std::vector<std::string> keysOf(const std::string& text) {
    std::vector<std::string> keys;
    auto json = nlohmann::json::parse(text);
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    return keys;
}

TEST(ChatTurnWire, RequiredKeysMustBeThereWithTheirTypes) {
    ASSERT_TRUE(ChatTurnWire::fromJson(turnJson()));
    for (const char* key :
         {"talk", "turn", "text", "images", "folders", "life", "closed", "data", "engine", "skills"}) {
        auto missing = turnJson();
        missing.erase(key);
        EXPECT_FALSE(ChatTurnWire::fromJson(missing)) << "without " << key;
        // A required key holding null is refused just like a missing one, whereas null in an
        // optional key reads as none.
        auto null = turnJson();
        null[key] = nullptr;
        EXPECT_FALSE(ChatTurnWire::fromJson(null)) << key << " null";
    }
    // The list mixes required and optional keys. An optional key that is present with the wrong
    // type refuses the turn instead of quietly reading as none, so a cap sent as the string "5"
    // cannot turn into no cap.
    struct Bad {
        const char* key;
        nlohmann::json value;
    } bads[] = {{"text", 3},     {"folders", "/home/me/app"},  {"folders", {1}}, {"dayUSD", "5"},
                {"talkOnly", 1}, {"hiddenNeeds", {"a", true}}, {"model", false}};
    for (const auto& bad : bads) {
        auto json = turnJson();
        json[bad.key] = bad.value;
        EXPECT_FALSE(ChatTurnWire::fromJson(json)) << bad.key << " = " << bad.value.dump();
    }
}

TEST(ChatTurnWire, OptionalKeysReadAsNoneWhenMissingOrNullAndAreNeverWrittenAsNull) {
    auto json = turnJson();
    json["model"] = nullptr;
    json["later"] = {{"x", 1}};  // unknown keys are ignored
    auto turn = ChatTurnWire::fromJson(json);
    ASSERT_TRUE(turn);
    EXPECT_FALSE(turn->model);
    EXPECT_FALSE(turn->dayUSD);
    EXPECT_FALSE(turn->talkOnly);
    auto text = RecordCoding::encode(*turn);
    ASSERT_TRUE(text);
    // The whole text is searched, so a null written for any of the unset fields would be caught,
    // not only one for the model.
    EXPECT_EQ(text->find("null"), std::string::npos) << *text;
    EXPECT_EQ(text->find("model"), std::string::npos) << *text;

    // An integer is a double on this wire; every optional survives the round trip.
    json = turnJson();
    json["dayUSD"] = 5;
    json["monthUSD"] = 40.5;
    json["model"] = "claude-sonnet";
    json["talkOnly"] = true;
    json["hiddenNeeds"] = {"order-form"};
    auto full = ChatTurnWire::fromJson(json);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->dayUSD, 5.0);
    // Encoding gives an optional text and decoding accepts it as it is, so a failure in either
    // step shows up as an empty value that does not equal the full turn.
    EXPECT_EQ(RecordCoding::decode<ChatTurnWire>(RecordCoding::encode(*full)), full);
}

TEST(ChatEventWire, EachKindCarriesOnlyItsOwnKeys) {
    auto text = event(ChatEventKind::Text);
    text.text = "Hi";
    auto written = RecordCoding::encode(text);
    ASSERT_TRUE(written);
    EXPECT_EQ(keysOf(*written), (std::vector<std::string>{"kind", "talk", "text", "turn"}));
    EXPECT_EQ(*written, R"({"kind":"text","talk":"chat-1","text":"Hi","turn":"t1"})");

    auto stepEnd = event(ChatEventKind::StepEnd);
    // Only the id is set, yet the step's other three strings are written as empty ones because
    // they are required. The false in "failed" is written too, since an unset flag and a false one
    // are different things on this wire.
    stepEnd.step = ChatStepWire{.id = "toolu_1"};
    stepEnd.failed = false;
    written = RecordCoding::encode(stepEnd);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written,
              R"({"failed":false,"kind":"stepEnd","step":{"id":"toolu_1","kind":"","target":"","tool":""},)"
              R"("talk":"chat-1","turn":"t1"})");
}

TEST(ChatEventWire, NestedRecordsRoundTripAndABrokenOneRejectsTheEvent) {
    auto act = event(ChatEventKind::Act);
    act.follow = true;
    act.act = ChatActWire{"0123456789abcdef", "remind", "call the vet", "tomorrow at 9",
                          std::nullopt,       true,     "you",          std::nullopt,
                          std::nullopt};
    auto text = RecordCoding::encode(act);
    ASSERT_TRUE(text);
    EXPECT_EQ(RecordCoding::decode<ChatEventWire>(text), act);

    // Each change starts again from the good text, so every refusal has a single cause.
    auto json = nlohmann::json::parse(*text);
    json["act"].erase("own");
    EXPECT_FALSE(ChatEventWire::fromJson(json));
    json = nlohmann::json::parse(*text);
    // A step with only an id lacks its required keys. The event is refused for it although an act
    // event has no use for a step.
    json["step"] = {{"id", "x"}};
    EXPECT_FALSE(ChatEventWire::fromJson(json));
    json = nlohmann::json::parse(*text);
    json["step"] = nullptr;
    EXPECT_TRUE(ChatEventWire::fromJson(json));
    // A kind or an end reason this build does not know, or one spelt with another case, does
    // not read.
    for (const char* kind : {"Act", "acts", ""}) {
        json = nlohmann::json::parse(*text);
        json["kind"] = kind;
        EXPECT_FALSE(ChatEventWire::fromJson(json)) << kind;
    }
    // The reason is checked even though this event is an act and not the end of a turn.
    for (const char* reason : {"Done", "odd", ""}) {
        json = nlohmann::json::parse(*text);
        json["reason"] = reason;
        EXPECT_FALSE(ChatEventWire::fromJson(json)) << reason;
    }
}

// For each record the round trip comes first, then a text with a key missing or of the wrong type.
TEST(ChatSmallRecords, RoundTripAndRefuseMissingOrMistypedKeys) {
    ChatStopWire stop{"chat-1", true};
    EXPECT_EQ(RecordCoding::decode<ChatStopWire>(RecordCoding::encode(stop)), stop);
    EXPECT_EQ(*RecordCoding::encode(ChatStopWire{"chat-1", std::nullopt}), R"({"talk":"chat-1"})");

    ChatForgetWire forget{"chat-1", {"00aa", "00bb"}};
    EXPECT_EQ(RecordCoding::decode<ChatForgetWire>(RecordCoding::encode(forget)), forget);
    EXPECT_FALSE(RecordCoding::decode<ChatForgetWire>(std::string(R"({"talk":"chat-1"})")));

    ChatForgotWire forgot{2, "Forgot 2 lines."};
    EXPECT_EQ(RecordCoding::decode<ChatForgotWire>(RecordCoding::encode(forgot)), forgot);
    // The count has to be a whole number; 1.5 is refused and not rounded.
    EXPECT_FALSE(RecordCoding::decode<ChatForgotWire>(std::string(R"({"forgotten":1.5,"line":""})")));

    // The last field is unset and so missing from the text below, while "old" and "new" are both
    // required.
    ChatReplacedWire replaced{"/home/me/data", "notes/a.md", "notes/b.md", std::nullopt};
    auto text = RecordCoding::encode(replaced);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"data":"/home/me/data","new":"notes/b.md","old":"notes/a.md"})");
    EXPECT_EQ(RecordCoding::decode<ChatReplacedWire>(text), replaced);
    EXPECT_FALSE(RecordCoding::decode<ChatReplacedWire>(std::string(R"({"data":"/d","old":"a"})")));

    // The first line has no optional fields and the second sets some while leaving a gap between
    // them, so a value that slid into its neighbour's place would show.
    ChatLinesWire lines{"chat-1",
                        {line("2026-12-16T10:00:00+01:00", "person", "hi"),
                         ChatLineWire{"2026-12-16T10:00:05+01:00", "agent", "hello", std::string("s1"),
                                      std::nullopt, std::string("0011223344556677"), std::string("agent")}}};
    text = RecordCoding::encode(lines);
    ASSERT_TRUE(text);
    EXPECT_EQ(RecordCoding::decode<ChatLinesWire>(text), lines);
    auto json = nlohmann::json::parse(*text);
    // One unreadable line refuses the whole batch, where a list of cards would merely drop the bad
    // entry.
    json["lines"][1].erase("who");
    EXPECT_FALSE(ChatLinesWire::fromJson(json));
}

// JSON has no infinity, and nlohmann writes a non-finite number as null. Encoding gives no text at
// all instead, because a null here would read back as a turn without a limit.
TEST(ChatSmallRecords, NonFiniteLimitsAreNotWritten) {
    auto turn = ChatTurnWire::fromJson(turnJson());
    ASSERT_TRUE(turn);
    turn->dayUSD = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(RecordCoding::encode(*turn));
}

}  // namespace
}  // namespace velmor
