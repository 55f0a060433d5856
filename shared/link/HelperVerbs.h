#pragma once
// The verbs of the helper link, one row each: the name on the wire, the request the application
// sends, the reply the helper answers with, and its pace. Both ends work from this table: the
// application writes its requests and reads their replies through it and takes each verb's time
// limit from its pace; the helper dispatches on it and reads the requests and writes the replies
// through it. A payload that does not decode gives a sentence naming the verb, never a partly
// filled value. The frames the helper pushes unasked have rows of their own below. Pure; any
// thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shared/cards/CardAnswerWire.h"
#include "shared/cards/CardFacts.h"
#include "shared/chat/ChatEventWire.h"
#include "shared/chat/ChatForgetWire.h"
#include "shared/chat/ChatForgotWire.h"
#include "shared/chat/ChatLinesWire.h"
#include "shared/chat/ChatReplacedWire.h"
#include "shared/chat/ChatStopWire.h"
#include "shared/chat/ChatTurnWire.h"
#include "shared/door/DoorScope.h"
#include "shared/guard/ServerSwitchWire.h"
#include "shared/json/RecordCoding.h"
#include "shared/link/HelperFrame.h"
#include "shared/work/WorkCheckWire.h"
#include "shared/work/WorkDriveWire.h"
#include "shared/work/WorkListWire.h"
#include "shared/work/WorkPieceWire.h"
#include "shared/work/WorkPlanWire.h"
#include "shared/work/WorkStartWire.h"

namespace velmor::verbs {

// Slow: the helper may take up to its own bounded waits (4 s, 4.8 s) to answer, so the application
// allows it longer than a quick one and hears the helper's own answer, success or refusal.
enum class Pace { Quick, Slow };

// No payload: nothing is written and whatever came is not read.
struct Nothing {
    bool operator==(const Nothing&) const = default;
};

// The answers to "health" and "version", carried in the reply frame's own fields.
struct HelperHealth {
    std::int64_t wire = HelperFrame::kWireVersion;
    std::int32_t pid = 0;
    double uptime = 0;
    std::int64_t shims = 0;
    bool operator==(const HelperHealth&) const = default;
};
struct HelperVersion {
    std::int64_t wire = HelperFrame::kWireVersion;
    std::string executable;
    bool operator==(const HelperVersion&) const = default;
};

// How one type goes into a frame and comes back out. A record goes into the payload through
// RecordCoding; the types that are not records say their own way below.
template <typename T>
struct FrameCoding {
    static bool write(const T& value, HelperFrame& frame) {
        frame.payload = RecordCoding::encode(value);
        return frame.payload.has_value();
    }
    static std::optional<T> read(const HelperFrame& frame) { return RecordCoding::decode<T>(frame.payload); }
};

template <>
struct FrameCoding<Nothing> {
    static bool write(const Nothing&, HelperFrame&) { return true; }
    static std::optional<Nothing> read(const HelperFrame&) { return Nothing{}; }
};

// The open cards: a card that does not decode is dropped and the others kept (CardFacts).
template <>
struct FrameCoding<std::vector<CardFacts>> {
    static bool write(const std::vector<CardFacts>& cards, HelperFrame& frame) {
        frame.payload = CardFacts::listToText(cards);
        return true;
    }
    static std::optional<std::vector<CardFacts>> read(const HelperFrame& frame) {
        return CardFacts::listFromText(frame.payload);
    }
};

template <>
struct FrameCoding<HelperHealth> {
    static bool write(const HelperHealth& health, HelperFrame& frame);
    static std::optional<HelperHealth> read(const HelperFrame& frame);
};

template <>
struct FrameCoding<HelperVersion> {
    static bool write(const HelperVersion& version, HelperFrame& frame);
    static std::optional<HelperVersion> read(const HelperFrame& frame);
};

template <std::size_t N>
struct VerbName {
    char text[N];
    constexpr VerbName(const char (&given)[N]) { std::copy_n(given, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <VerbName Name, typename RequestType, typename ReplyType, Pace VerbPace = Pace::Quick>
struct Verb {
    static constexpr std::string_view name = Name.view();
    using Request = RequestType;
    using Reply = ReplyType;
    static constexpr Pace pace = VerbPace;
};

// The helper's own: the application tells it to stop, or asks how it is.
using Stop = Verb<"stop", Nothing, Nothing>;
using Health = Verb<"health", Nothing, HelperHealth>;
using Version = Verb<"version", Nothing, HelperVersion>;
// Approval cards and add-on switches.
using Cards = Verb<"cards", Nothing, std::vector<CardFacts>>;
using Answer = Verb<"answer", CardAnswerWire, Nothing>;
using Servers = Verb<"servers", Nothing, ServerSwitchList>;
using ServerSwitch = Verb<"server-switch", ServerSwitchWire, Nothing>;
// The chat. "chat-lines" names its conversation as a stop does, with only `talk`.
using ChatTurn = Verb<"chat-turn", ChatTurnWire, Nothing, Pace::Slow>;
using ChatStop = Verb<"chat-stop", ChatStopWire, Nothing>;
using ChatLines = Verb<"chat-lines", ChatStopWire, ChatLinesWire>;
using ChatForget = Verb<"chat-forget", ChatForgetWire, ChatForgotWire>;
using ChatReplaced = Verb<"chat-replaced", ChatReplacedWire, Nothing>;
// Each session's scope comes from the helper's chat host; the application never sends this.
using DoorScopeSet = Verb<"door-scope", DoorScope, Nothing>;
// Background work, each carried out by the helper's work host within its own wait.
using WorkCheck = Verb<"work-check", WorkCheckWire, WorkPlanWire, Pace::Slow>;
using WorkStart = Verb<"work-start", WorkStartWire, Nothing, Pace::Slow>;
using WorkList = Verb<"work-list", Nothing, WorkListWire, Pace::Slow>;
using WorkDrive = Verb<"work-drive", WorkPieceWire, WorkDriveWire, Pace::Slow>;
using WorkReopen = Verb<"work-reopen", WorkPieceWire, WorkDriveWire, Pace::Slow>;
using WorkLooked = Verb<"work-looked", WorkPieceWire, Nothing, Pace::Slow>;
using WorkFresh = Verb<"work-fresh", Nothing, Nothing, Pace::Slow>;

using All = std::tuple<Stop, Health, Version, Cards, Answer, Servers, ServerSwitch, ChatTurn, ChatStop,
                       ChatLines, ChatForget, ChatReplaced, DoorScopeSet, WorkCheck, WorkStart, WorkList,
                       WorkDrive, WorkReopen, WorkLooked, WorkFresh>;

// The frames the helper sends unasked, one row each: the frame's kind and the record it carries,
// written by the helper and read where the application receives it, both through FrameCoding.
template <VerbName Kind, typename RecordType>
struct Push {
    static constexpr std::string_view kind = Kind.view();
    using Record = RecordType;
};

// The open cards, whole, whenever they change.
using CardsPush = Push<"cards", std::vector<CardFacts>>;
// One event of a chat turn.
using ChatPush = Push<"chat", ChatEventWire>;
// The work list, whenever a piece changes or goes quiet.
using WorkPush = Push<"work", WorkListWire>;

using Pushes = std::tuple<CardsPush, ChatPush, WorkPush>;

// Calls `visit.template operator()<V>()` for every row, in the table's order.
template <typename Visit>
void forEach(Visit&& visit) {
    [&]<typename... Rows>(std::tuple<Rows...>*) {
        (visit.template operator()<Rows>(), ...);
    }(static_cast<All*>(nullptr));
}

// Calls `visit.template operator()<P>()` for every push, in the table's order.
template <typename Visit>
void forEachPush(Visit&& visit) {
    [&]<typename... Rows>(std::tuple<Rows...>*) {
        (visit.template operator()<Rows>(), ...);
    }(static_cast<Pushes*>(nullptr));
}

// The pace of a verb on the wire; nothing for a name not in the table.
std::optional<Pace> paceOf(std::string_view name);

// Invalid, "the request of \"chat-stop\" could not be read", and the same for a reply.
Status unreadableRequest(std::string_view name);
Status unreadableReply(std::string_view name);

// A request frame for `id`; nothing when the request has no JSON form (a non-finite number).
template <typename V>
std::optional<HelperFrame> requestFrame(std::int64_t id, const typename V::Request& request) {
    HelperFrame frame;
    frame.kind = "request";
    frame.id = id;
    frame.verb = std::string(V::name);
    if (!FrameCoding<typename V::Request>::write(request, frame)) return std::nullopt;
    return frame;
}

template <typename V>
Result<typename V::Request> readRequest(const HelperFrame& frame) {
    auto request = FrameCoding<typename V::Request>::read(frame);
    if (!request) return unreadableRequest(V::name);
    return std::move(*request);
}

// Fills an ok reply; false when the reply has no JSON form.
template <typename V>
bool writeReply(const typename V::Reply& reply, HelperFrame& frame) {
    return FrameCoding<typename V::Reply>::write(reply, frame);
}

// An ok reply frame to request `id`; nothing when the reply has no JSON form.
template <typename V>
std::optional<HelperFrame> replyFrame(std::int64_t id, const typename V::Reply& reply) {
    HelperFrame frame;
    frame.kind = "reply";
    frame.id = id;
    frame.ok = true;
    if (!writeReply<V>(reply, frame)) return std::nullopt;
    return frame;
}

// The reply of an ok frame.
template <typename V>
Result<typename V::Reply> readReply(const HelperFrame& frame) {
    auto reply = FrameCoding<typename V::Reply>::read(frame);
    if (!reply) return unreadableReply(V::name);
    return std::move(*reply);
}

// A push frame; nothing when the record has no JSON form (a non-finite number).
template <typename P>
std::optional<HelperFrame> pushFrame(const typename P::Record& record) {
    HelperFrame frame;
    frame.kind = std::string(P::kind);
    if (!FrameCoding<typename P::Record>::write(record, frame)) return std::nullopt;
    return frame;
}

// The length of a frame's body as the link writes it (HelperFrame.h); nothing for no frame and for
// one past kMaxBodyBytes, which the link refuses to send.
std::optional<std::size_t> bodyBytes(const std::optional<HelperFrame>& frame);

// What a push frame and a reply frame carrying a value measure, for a sender fitting that value to
// the link. A reply is as long as its request's id is wide: a sender that does not know the id
// measures with kWidestId.
constexpr std::int64_t kWidestId = std::numeric_limits<std::int64_t>::min();
template <typename P>
std::optional<std::size_t> pushBytes(const typename P::Record& record) {
    return bodyBytes(pushFrame<P>(record));
}
template <typename V>
std::optional<std::size_t> replyBytes(std::int64_t id, const typename V::Reply& reply) {
    return bodyBytes(replyFrame<V>(id, reply));
}

// The record of a push frame of that kind; nothing when it does not read.
template <typename P>
std::optional<typename P::Record> readPush(const HelperFrame& frame) {
    if (frame.kind != P::kind) return std::nullopt;
    return FrameCoding<typename P::Record>::read(frame);
}

}  // namespace velmor::verbs
