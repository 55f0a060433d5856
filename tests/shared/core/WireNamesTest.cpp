// Every kind that crosses a wire has one name table. The names are pinned here as the other end
// reads them: a misspelt name, or two kinds sharing one, fails.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/cards/CardChoice.h"
#include "shared/chat/ChatEventKind.h"
#include "shared/chat/ChatEventWire.h"
#include "shared/chat/ChatStepKind.h"
#include "shared/chat/NoteKind.h"
#include "shared/chat/TurnEndReason.h"
#include "shared/json/RecordCoding.h"
#include "shared/work/WorkRowWire.h"
#include "shared/work/WorkState.h"

namespace velmor {
namespace {

// Checks a name table in both directions, then feeds the reader spoiled names to show that
// matching is exact: "once" is read, "ONCE" and "once " are not. It knows just the rows it is
// given, so a kind added to an enum must be added to the rows here as well before it is checked.
template <typename E, typename Name, typename FromName>
void expectNames(const char* what, const std::vector<std::pair<E, std::string_view>>& rows, Name name,
                 FromName fromName) {
    // The checks below fail on the same lines whichever table is at fault; the trace adds the
    // table's name to the message.
    SCOPED_TRACE(what);
    std::set<std::string_view> seen;
    for (const auto& [value, wire] : rows) {
        EXPECT_EQ(name(value), wire);
        EXPECT_EQ(fromName(wire), value) << wire;
        // insert reports false in second when the name is already in the set, which means an
        // earlier row used it.
        EXPECT_TRUE(seen.insert(wire).second) << wire << " names two kinds";
        std::string shouted(wire);
        // toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        for (char& c : shouted) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_FALSE(fromName(shouted)) << shouted;
        EXPECT_FALSE(fromName(std::string(wire) + " ")) << wire;
    }
    EXPECT_FALSE(fromName(""));
}

TEST(WireNames, EveryKindReadsBackFromItsOneName) {
    // The enum is spelled out because E cannot be deduced from a braced list; the calls that pass
    // a vector variable do without it.
    expectNames<CardChoice>(
        "CardChoice", {{CardChoice::Once, "once"}, {CardChoice::Project, "project"}, {CardChoice::No, "no"}},
        cardChoiceName, cardChoiceFromName);
    // Kept in a variable because the same rows drive the record checks further down, as do
    // stepKinds and workStates.
    const std::vector<std::pair<ChatEventKind, std::string_view>> chatKinds{
        {ChatEventKind::Started, "started"},   {ChatEventKind::Text, "text"},
        {ChatEventKind::Thinking, "thinking"}, {ChatEventKind::Step, "step"},
        {ChatEventKind::StepEnd, "stepEnd"},   {ChatEventKind::Kept, "kept"},
        {ChatEventKind::Notice, "notice"},     {ChatEventKind::Act, "act"},
        {ChatEventKind::Hands, "hands"},       {ChatEventKind::Ended, "ended"}};
    expectNames("ChatEventKind", chatKinds, chatEventKindName, chatEventKindFromName);

    expectNames<TurnEndReason>("TurnEndReason",
                               {{TurnEndReason::Done, "done"},
                                {TurnEndReason::Stopped, "stopped"},
                                {TurnEndReason::Brake, "brake"},
                                {TurnEndReason::Failed, "failed"},
                                {TurnEndReason::Refused, "refused"}},
                               turnEndReasonName, turnEndReasonFromName);

    const std::vector<std::pair<ChatStepKind, std::string_view>> stepKinds{
        {ChatStepKind::Door, "door"},   {ChatStepKind::Server, "server"},   {ChatStepKind::Read, "read"},
        {ChatStepKind::Write, "write"}, {ChatStepKind::Command, "command"}, {ChatStepKind::Web, "web"},
        {ChatStepKind::Agent, "agent"}, {ChatStepKind::Search, "search"},   {ChatStepKind::Other, "other"}};
    expectNames("ChatStepKind", stepKinds, chatStepKindName, chatStepKindFromName);

    const std::vector<std::pair<WorkState, std::string_view>> workStates{
        {WorkState::Waiting, "waiting"},    {WorkState::Starting, "starting"},
        {WorkState::Working, "working"},    {WorkState::Reported, "reported"},
        {WorkState::Paused, "paused"},      {WorkState::Unknown, "unknown"},
        {WorkState::HandedOff, "handedOff"}};
    expectNames("WorkState", workStates, workStateName, workStateFromName);

    expectNames<NoteKind>("NoteKind",
                          {{NoteKind::Order, "order"},
                           {NoteKind::OrderRefused, "orderRefused"},
                           {NoteKind::Reminder, "reminder"},
                           {NoteKind::ReminderCard, "reminderCard"},
                           {NoteKind::Notice, "notice"},
                           {NoteKind::Project, "project"},
                           {NoteKind::UnknownCard, "unknownCard"}},
                          noteKindName, noteKindFromName);

    // Through the record, as the helper writes it and the application reads it.
    for (const auto& [kind, wire] : chatKinds) {
        ChatEventWire event{.talk = "chat-1", .turn = "t1", .kind = kind};
        auto text = RecordCoding::encode(event);
        // The text is dereferenced below, so a failed encoding has to end the test here.
        ASSERT_TRUE(text);
        // The closing quote is part of the search, so an event of kind "step" cannot be satisfied
        // by "stepEnd".
        EXPECT_NE(text->find("\"kind\":\"" + std::string(wire) + "\""), std::string::npos) << *text;
        EXPECT_EQ(RecordCoding::decode<ChatEventWire>(text), event) << wire;
    }
    // The reason names are pinned above; here an ended event must come back equal, reason
    // included.
    for (TurnEndReason reason : {TurnEndReason::Done, TurnEndReason::Stopped, TurnEndReason::Brake,
                                 TurnEndReason::Failed, TurnEndReason::Refused}) {
        ChatEventWire ended{.talk = "chat-1", .turn = "t1", .kind = ChatEventKind::Ended, .reason = reason};
        EXPECT_EQ(RecordCoding::decode<ChatEventWire>(RecordCoding::encode(ended)), ended)
            << turnEndReasonName(reason);
    }
    for (const auto& [kind, wire] : stepKinds) {
        ChatEventWire step{
            .talk = "chat-1",
            .turn = "t1",
            .kind = ChatEventKind::Step,
            .step = ChatStepWire{.id = "toolu_1", .kind = kind, .tool = "Read", .target = "a.md"}};
        auto text = RecordCoding::encode(step);
        ASSERT_TRUE(text);
        // The text holds two kind keys, the event's and the step's. The event's is "step", which
        // no row of stepKinds uses, so a match can come from the nested one alone.
        EXPECT_NE(text->find("\"kind\":\"" + std::string(wire) + "\""), std::string::npos) << *text;
        EXPECT_EQ(RecordCoding::decode<ChatEventWire>(text), step) << wire;
    }
    // A step's end names no kind; a kind this build does not know rejects the whole event.
    auto ended = RecordCoding::decode<ChatEventWire>(std::string(
        R"({"kind":"stepEnd","step":{"id":"toolu_1","kind":"","target":"","tool":""},"talk":"c","turn":"t"})"));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->step);
    // The empty kind in the step reads as no kind and does not fail the event, unlike the unknown
    // name below.
    EXPECT_FALSE(ended->step->kind);
    // "Read" differs from the wire name "read" by its capital alone, and that is enough: the bad
    // kind inside the step rejects the event around it, not just the step.
    EXPECT_FALSE(RecordCoding::decode<ChatEventWire>(std::string(
        R"({"kind":"step","step":{"id":"toolu_1","kind":"Read","target":"","tool":""},"talk":"c","turn":"t"})")));

    for (const auto& [state, wire] : workStates) {
        WorkRowWire row;
        // Fields not set here keep their defaults, and the comparison after decoding covers them
        // too.
        row.id = "work-1";
        row.state = state;
        auto text = RecordCoding::encode(row);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("\"state\":\"" + std::string(wire) + "\""), std::string::npos) << *text;
        EXPECT_EQ(RecordCoding::decode<WorkRowWire>(text), row) << wire;
    }
    // "lost" is in no row of workStates. It rejects the row and does not fall back to
    // WorkState::Unknown, which is a state with a wire name of its own, "unknown".
    EXPECT_FALSE(RecordCoding::decode<WorkRowWire>(
        std::string(R"({"canDrive":false,"canReopen":false,"copy":false,"folder":"","id":"work-1",)"
                    R"("project":"","quiet":false,"state":"lost","title":""})")));
}

}  // namespace
}  // namespace velmor
