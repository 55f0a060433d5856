/*
 * Sends filled samples of requests, replies, pushes and records through their encoders and
 * decoders and checks that they come back equal. verbs::forEach and verbs::forEachPush hand a
 * lambda the types of their tables one by one, and sample<T>() supplies the value, so a new table
 * entry is covered once its types have a sample. Other tests pin exact JSON texts, check which
 * inputs are refused, and compare the computed size of a frame with the bytes a real channel
 * writes. The samples are shared, so changing one can break a pinned text further down.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "shared/door/ShelfHit.h"
#include "shared/door/ShelfRefusal.h"
#include "shared/guard/ApproveReply.h"
#include "shared/guard/ApproveWire.h"
#include "shared/guard/CommandYes.h"
#include "shared/guard/GuardLocal.h"
#include "shared/guard/GuardVerdict.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperVerbs.h"
#include "shared/work/WorkItem.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/ComesBack.h"

namespace velmor {
namespace {

// One filled value of each type the table carries, every optional set where the type has one.
template <typename T>
T sample();

// The general template has no body, so a verb added to the table with a type that has no
// specialisation here fails to build instead of going untested.
template <>
verbs::Nothing sample() {
    return {};
}
template <>
verbs::HelperHealth sample() {
    return {HelperFrame::kWireVersion, 4242, 12.5, 3};
}
template <>
verbs::HelperVersion sample() {
    return {HelperFrame::kWireVersion, "/usr/lib/velmor/velmor-helper"};
}
template <>
std::vector<CardFacts> sample() {
    CardFacts card;
    card.id = "card-1";
    card.session = "s1";
    card.folder = "/p";
    card.kind = CardKind::OutsideSandbox;
    card.tool = "Bash";
    card.detail = "rm -rf build/";
    card.host = "example.org";
    card.choices = {CardChoice::Once, CardChoice::No};
    // 1,800,000,000 seconds after the Unix epoch. The pinned text below has 821692800.0, which is
    // 978,307,200 less: the wire counts from the start of 2001 in UTC.
    card.asked = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    return {card};
}
template <>
CardAnswerWire sample() {
    return {"card-1", CardChoice::Project};
}
template <>
ServerSwitchList sample() {
    return {{{"github", true}, {"notes", false}}};
}
template <>
ServerSwitchWire sample() {
    return {"github", true};
}
template <>
ChatTurnWire sample() {
    ChatTurnWire turn;
    turn.talk = "chat-2026-12-18";
    turn.turn = "5f0c3a4e-0000-4000-8000-000000000001";
    turn.text = "Tidy the notes/ folder";
    turn.images = {"/tmp/a.png"};
    turn.folders = {"/home/p/project"};
    turn.life = "/home/p/life";
    turn.closed = {"/home/p/.ssh"};
    turn.data = "/home/p/data";
    turn.model = "sonnet";
    turn.dayUSD = 2.5;
    turn.talkOnly = true;
    // An optional list, left out of the text when unset, whereas folders and closed are plain
    // lists and an empty one is written as [].
    turn.hiddenNeeds = std::vector<std::string>{"n1"};
    return turn;
}
template <>
ChatStopWire sample() {
    return {"chat-2026-12-18", true};
}
template <>
ChatLinesWire sample() {
    // One line with its optionals set and one with three of them unset, so the list mixes both
    // forms.
    return {"chat-2026-12-18",
            {{"2026-12-18T09:00:00Z", "person", "hello", "s1", "/p", "l1", "you"},
             {"2026-12-18T09:00:05Z", "agent", "hi", std::nullopt, std::nullopt, "l2", std::nullopt}}};
}
template <>
ChatForgetWire sample() {
    return {"chat-2026-12-18", {"l1", "l2"}};
}
template <>
ChatForgotWire sample() {
    return {2, "Two lines were forgotten."};
}
template <>
ChatReplacedWire sample() {
    return {"/home/p/data", "notes/old.md", "notes/new.md", false};
}
template <>
DoorScope sample() {
    DoorScope scope;
    scope.session = "s1";
    scope.life = "/l";
    scope.data = "/d";
    scope.engine = "/e";
    scope.skills = "/s";
    scope.record = "/r";
    scope.userWords = "keep this";
    scope.closed = {"/c"};
    scope.hidden = std::vector<std::string>{"n1"};
    return scope;
}
template <>
WorkCheckWire sample() {
    return {"/home/p/project", {"/home/p/.ssh"}};
}
template <>
WorkPlanWire sample() {
    return {WorkPlanWire::Way::copy, "Runs on a private copy."};
}
template <>
WorkStartWire sample() {
    // The words begin and end with a space, which must survive the trip.
    return {"work-20261218-090000-abcdef",
            "/home/p/project",
            " tidy up ",
            WorkPlanWire::Way::here,
            "/l",
            {"/c"},
            "opus"};
}
template <>
WorkListWire sample() {
    WorkRowWire row;
    row.id = "work-20261218-090000-abcdef";
    row.title = "Tidy up";
    row.project = "/p";
    row.folder = "/p";
    row.state = WorkState::Working;
    row.startedAt = 788'000'000;
    row.canDrive = true;
    return {{row}, {"work-20261218-090000-abcdef"}, true};
}
template <>
ChatEventWire sample() {
    ChatEventWire event;
    event.talk = "chat-2026-12-18";
    event.turn = "5f0c3a4e-0000-4000-8000-000000000001";
    event.kind = ChatEventKind::Ended;
    event.text = "Done/tidied";
    event.reason = TurnEndReason::Done;
    event.line = "One note was tidied.";
    event.follow = true;
    return event;
}
template <>
WorkPieceWire sample() {
    return {"work-20261218-090000-abcdef"};
}
template <>
WorkDriveWire sample() {
    return {{"terminal", "claude", "--resume", "abc"}};
}

// The records inside the table's own, and the ones the door and the link carry.
template <>
ChatStepWire sample() {
    return {"toolu_1", ChatStepKind::Command, "Bash", "git push"};
}
template <>
ChatActWire sample() {
    return {"0123456789abcdef",
            "remind",
            "Call the bank",
            "tomorrow at 9",
            "notes/old.md",
            true,
            "you",
            false,
            "1, 2"};
}
template <>
CardFacts sample() {
    // Fills fields that the list sample leaves at their defaults. They are set here and not there
    // because the list's text is pinned byte for byte further down.
    auto card = sample<std::vector<CardFacts>>().front();
    card.family = "git";
    card.server = "github";
    card.restarts = true;
    card.projectRefused = "Not for this project.";
    card.late = true;
    return card;
}
template <>
ShelfHit sample() {
    return {"/d/notes/now.md", 3, "Now", "a b", "2026-03-06"};
}
template <>
ShelfRefusal sample() {
    return {"The notes are not ready."};
}
template <>
HelperFrame sample() {
    HelperFrame frame;
    frame.kind = "reply";
    // Ids are signed, so a negative one must come back unchanged.
    frame.id = -7;
    frame.wire = HelperFrame::kWireVersion;
    frame.nonce = "n";
    frame.proof = "p";
    frame.role = "app";
    frame.session = "s";
    frame.pid = 4242;
    frame.executable = "/usr/lib/velmor/velmor-helper";
    frame.verb = "health";
    // Set to false and not left unset; the field is optional, and the two states must stay apart.
    frame.ok = false;
    frame.why = "busy";
    frame.uptime = 1.5;
    frame.shims = 2;
    // The payload is JSON text kept as a string, so its quotes are escaped again when the body is
    // written.
    frame.payload = R"({"a":"/b"})";
    return frame;
}

// The frame as the other end receives it: written to bytes and read back.
HelperFrame overTheWire(const HelperFrame& frame) {
    // Covers the body alone: the length field and the seal belong to the channel and are left out
    // here.
    auto body = frame.body();
    EXPECT_TRUE(body);
    auto back = HelperFrame::fromBody(body.value());
    EXPECT_TRUE(back);
    return back.value();
}

TEST(HelperVerbs, EveryRequestAndReplyComesBackAsSent) {
    // An ASSERT_ inside the lambda returns from that call alone, so one broken verb does not hide
    // the ones after it; SCOPED_TRACE puts the verb's name in the failure text.
    verbs::forEach([]<typename V>() {
        SCOPED_TRACE(std::string(V::name));
        const auto request = sample<typename V::Request>();
        auto frame = verbs::requestFrame<V>(7, request);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->kind, "request");
        EXPECT_EQ(frame->id, 7);
        EXPECT_EQ(frame->verb, std::string(V::name));
        auto read = verbs::readRequest<V>(overTheWire(*frame));
        ASSERT_TRUE(read) << read.status().message();
        EXPECT_EQ(read.value(), request);

        const auto reply = sample<typename V::Reply>();
        // writeReply fills in a frame made by the caller, so kind, id and ok are set before the
        // call.
        HelperFrame out;
        out.kind = "reply";
        out.id = 7;
        out.ok = true;
        ASSERT_TRUE(verbs::writeReply<V>(reply, out));
        auto answer = verbs::readReply<V>(overTheWire(out));
        ASSERT_TRUE(answer) << answer.status().message();
        EXPECT_EQ(answer.value(), reply);
    });
}

TEST(HelperVerbs, AnUnreadablePayloadGivesASentenceNamingTheVerb) {
    // Counts the verbs that carry a request, so the check after the loop fails if the table left
    // the refusals untested.
    int carrying = 0;
    verbs::forEach([&]<typename V>() {
        SCOPED_TRACE(std::string(V::name));
        const std::string name(V::name);
        // Text that is no JSON, JSON of the wrong shape, a field of the wrong type, and no payload
        // at all. A verb whose request carries something must refuse all four.
        for (std::optional<std::string> payload :
             {std::optional<std::string>("not json"), std::optional<std::string>("[]"),
              std::optional<std::string>(R"({"talk":1})"), std::optional<std::string>()}) {
            HelperFrame frame;
            frame.kind = "request";
            frame.verb = name;
            frame.payload = payload;
            auto request = verbs::readRequest<V>(frame);
            // A request of type Nothing reads whatever the payload holds, so a stray one is no
            // error.
            if constexpr (std::is_same_v<typename V::Request, verbs::Nothing>) {
                EXPECT_TRUE(request) << "a verb without a request reads none";
            } else {
                ASSERT_FALSE(request);
                EXPECT_EQ(request.status().code(), Status::Code::Invalid);
                EXPECT_EQ(request.status().message(), "the request of \"" + name + "\" could not be read");
            }
            // The same frame now serves as the reply, with the same bad payload.
            frame.kind = "reply";
            frame.ok = true;
            auto reply = verbs::readReply<V>(frame);
            // An empty array is a good reply where the reply is a list of cards, so the reply
            // check is left out for this payload, whatever the verb.
            if (payload == "[]") continue;  // the cards' empty list
            if constexpr (!std::is_same_v<typename V::Reply, verbs::Nothing>) {
                ASSERT_FALSE(reply);
                EXPECT_EQ(reply.status().message(), "the reply to \"" + name + "\" could not be read");
            }
        }
        if constexpr (!std::is_same_v<typename V::Request, verbs::Nothing>) ++carrying;
    });
    EXPECT_GT(carrying, 0);
}

TEST(HelperVerbs, EveryPushComesBackAsSentAndOnlyAsItsOwnKind) {
    std::set<std::string> kinds;
    verbs::forEachPush([&]<typename P>() {
        SCOPED_TRACE(std::string(P::kind));
        // insert gives false in second for a kind already seen, so two pushes cannot share a kind
        // unnoticed.
        EXPECT_TRUE(kinds.insert(std::string(P::kind)).second);
        const auto record = sample<typename P::Record>();
        auto frame = verbs::readPush<P>(overTheWire(*verbs::pushFrame<P>(record)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, record);
        HelperFrame other = *verbs::pushFrame<P>(record);
        // First a good payload under another kind, then a bad payload under the right kind: either
        // fault alone is enough for a refusal.
        other.kind = "reply";
        EXPECT_FALSE(verbs::readPush<P>(other));
        other.kind = std::string(P::kind);
        other.payload = "not json";
        EXPECT_FALSE(verbs::readPush<P>(other));
    });
    // A push added to the table has to be added to this set too.
    EXPECT_EQ(kinds, (std::set<std::string>{"cards", "chat", "work"}));
}

// The pushes keep the bytes the helper wrote by hand before they had rows.
TEST(HelperVerbs, PushesKeepTheirBytesOnTheWire) {
    ChatEventWire event;
    event.talk = "t1";
    event.turn = "u1";
    event.kind = ChatEventKind::Text;
    event.text = "Hel/lo";
    // Keys stand in alphabetical order, the optionals that are unset leave no key, and the slash
    // in Hel/lo is not escaped.
    EXPECT_EQ(verbs::pushFrame<verbs::ChatPush>(event)->payload,
              R"({"kind":"text","talk":"t1","text":"Hel/lo","turn":"u1"})");
    // An empty list still writes both arrays, while the damaged flag is left out unless set.
    EXPECT_EQ(verbs::pushFrame<verbs::WorkPush>(WorkListWire{})->payload, R"({"quietNow":[],"rows":[]})");
    auto list = sample<WorkListWire>();
    EXPECT_EQ(verbs::pushFrame<verbs::WorkPush>(list)->payload, wire::encode(list.toJson()));
    auto cards = sample<std::vector<CardFacts>>();
    EXPECT_EQ(verbs::pushFrame<verbs::CardsPush>(cards)->payload, CardFacts::listToText(cards));
    EXPECT_EQ(verbs::pushFrame<verbs::CardsPush>({})->payload, CardFacts::listToText({}));
}

// The guard's and the work's records, filled and bare: each comes back equal through
// RecordCoding, and a few keep the exact text they had when they were coded by hand.
GuardRequest filledGuardRequest() {
    // The filled request sets the five fields that a bare one leaves out of its text: command,
    // server, text, edits and toolUseID.
    GuardRequest r;
    r.kind = GuardRequest::Kind::WriteFile;
    r.tool = "Edit";
    r.server = "files";
    r.paths = {"/p/.git/config"};
    r.command = "ls";
    r.urls = {"https://example.org/a"};
    r.args = {"-la"};
    r.leavesSandbox = true;
    r.toolUseID = "toolu_1";
    r.cwd = "/p";
    r.incomplete = true;
    r.text = "[core]";
    // An edit is a pair, written as an array of two: [["a","b"]].
    r.edits = {{"a", "b"}};
    return r;
}

WorkItem filledWorkItem() {
    // The values follow the order of WorkItem's members, so a member added in the middle shifts
    // them. The times end in .25 and .5, which a double holds exactly, so they can be compared for
    // equality after the trip. The last two texts differ by a newline alone, which must not be
    // trimmed.
    return {"work-20261218-090000-abcdef",
            "/p",
            "/plans/w",
            "s1",
            WorkState::Reported,
            3,
            788'000'000.25,
            788'000'100.5,
            true,
            "Tidied.",
            "/copies/w",
            "Tidy up",
            " tidy up ",
            "Stopped.",
            "[core]",
            "[core]\n"};
}

TEST(HelperVerbs, GuardAndWorkRecordsComeBackThroughRecordCoding) {
    GuardLocal local{
        "s1", "/run/velmor", "/run/velmor/keys/s1", {"/c"}, std::vector<std::string>{"/w"}, "/hand",
        true, 12.5};
    // A tuple, because the records have different types. Bare records stand beside filled ones so
    // that unset optionals are tested as well as set ones.
    const auto records =
        std::tuple{filledGuardRequest(),
                   GuardRequest{},
                   ApproveWire{filledGuardRequest()},
                   ApproveReply{true, "Not here."},
                   ApproveReply{},
                   CommandYes{{"make", "-j"}, "/p", {{"/p/Makefile", "missing"}}, {"/p"}, "x"},
                   CommandYes{},
                   GuardAsk::exit("example.org"),
                   GuardAsk::codeRunsLater("/p/.git/hooks/pre-commit"),
                   GuardAsk::serverCall("github", "create_issue"),
                   GuardVerdict::pass(),
                   GuardVerdict::allow(),
                   GuardVerdict::ask(GuardAsk::secretFile("/p/.env")),
                   GuardVerdict::deny("Not inside ~/.ssh."),
                   local,
                   GuardLocal{},
                   sample<ServerSwitchList>(),
                   ServerSwitchList{},
                   sample<WorkCheckWire>(),
                   sample<WorkDriveWire>(),
                   sample<WorkListWire>(),
                   WorkListWire{{}, {}, true},
                   sample<WorkPieceWire>(),
                   sample<WorkPlanWire>(),
                   sample<WorkStartWire>(),
                   WorkStartWire{},
                   sample<WorkListWire>().rows.front(),
                   WorkRowWire{},
                   filledWorkItem(),
                   WorkItem{}};
    test::expectEachComesBack(records);

    struct Case {
        std::optional<std::string> text;
        const char* pinned;
    };
    // GuardVerdict and GuardAsk are written as an object with one key, the name of the case,
    // holding its values: named ones under their names, an unnamed one under _0. So deny("No.")
    // becomes {"deny":{"_0":"No."}}, and pass(), which has no value, becomes {"pass":{}}.
    const Case cases[] = {
        {RecordCoding::encode(GuardRequest{}),
         R"({"args":[],"cwd":"/","incomplete":false,"kind":"other","leavesSandbox":false,"paths":[],"tool":"","urls":[]})"},
        {RecordCoding::encode(filledGuardRequest()),
         R"({"args":["-la"],"command":"ls","cwd":"/p","edits":[["a","b"]],"incomplete":true,"kind":"writeFile","leavesSandbox":true,"paths":["/p/.git/config"],"server":"files","text":"[core]","tool":"Edit","toolUseID":"toolu_1","urls":["https://example.org/a"]})"},
        {RecordCoding::encode(GuardVerdict::ask(GuardAsk::serverCall("github", "create_issue"))),
         R"({"ask":{"_0":{"serverCall":{"server":"github","tool":"create_issue"}}}})"},
        {RecordCoding::encode(GuardVerdict::deny("No.")), R"({"deny":{"_0":"No."}})"},
        {RecordCoding::encode(GuardVerdict::pass()), R"({"pass":{}})"},
        {RecordCoding::encode(CommandYes{{"make"}, "/p", {{"/p/Makefile", "odd"}}, {"/p"}, "x"}),
         R"({"folder":"/p","hashes":{"/p/Makefile":"odd"},"print":"x","roots":["/p"],"words":["make"]})"},
        {RecordCoding::encode(GuardLocal{}),
         R"({"denied":[],"helperFolder":"","keyFile":"","localOnly":false,"session":""})"},
        {RecordCoding::encode(WorkItem{}),
         R"({"attempt":0,"id":"","plan":"","project":"","quietTold":false,"session":"","state":"waiting"})"},
        {RecordCoding::encode(WorkRowWire{}),
         R"({"canDrive":false,"canReopen":false,"copy":false,"folder":"","id":"","project":"","quiet":false,"state":"waiting","title":""})"},
        {RecordCoding::encode(sample<WorkStartWire>()),
         R"({"closed":["/c"],"id":"work-20261218-090000-abcdef","life":"/l","model":"opus","project":"/home/p/project","way":"here","words":" tidy up "})"},
        {RecordCoding::encode(WorkListWire{{}, {}, true}), R"({"damaged":true,"quietNow":[],"rows":[]})"},
    };
    // encode gives none when it fails, and none equals no pinned text, so a failure shows here as
    // a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.pinned);

    // A wait JSON cannot hold is not written at all.
    local.askWait = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(RecordCoding::encode(local));
}

// What a channel writes for `frame`, read off the socket's other end: the length its length field
// gives, checked against the bytes that follow; none when it wrote nothing.
std::optional<std::size_t> writtenBodyBytes(const HelperFrame& frame) {
    auto pair = testing::makeRawPair();
    // Writes on a thread of its own: a body near the limit can be larger than the socket's buffer,
    // and send would then block until someone reads.
    std::thread writer([&] {
        (void)pair->channel->send(frame);
        // Ends the stream, without which the read loop below would go on waiting for more.
        pair->channel->shutDown();
    });
    std::string bytes;
    char chunk[65536];
    // read may return part of what was sent, so the pieces are gathered until it returns 0 at the
    // end of the stream or a negative number on an error.
    for (ssize_t n; (n = ::read(pair->raw, chunk, sizeof chunk)) > 0;) bytes.append(chunk, std::size_t(n));
    writer.join();
    if (bytes.empty()) return std::nullopt;
    std::size_t length = 0;
    // The length is sent with its highest byte first. Ending in 0x01 0x2C with zeros before, it
    // gives 1 << 8 | 44 = 300. The cast keeps a byte of 0x80 or more from turning negative and
    // setting the high bits.
    for (std::size_t i = 0; i < HelperFrame::kLengthBytes && i < bytes.size(); ++i)
        length = length << 8 | static_cast<unsigned char>(bytes[i]);
    // The length counts the body and not its own bytes.
    EXPECT_EQ(bytes.size(), HelperFrame::kLengthBytes + length);
    return length;
}

// A sender fits what it sends by these measures: each must be what the link writes, up to its
// last byte, and nothing past it.
TEST(HelperVerbs, TheMeasureOfAFrameIsWhatTheLinkWrites) {
    struct Case {
        const char* what;
        // Computes the size of the body without a channel; none when it would be past the limit.
        std::function<std::optional<std::size_t>(const std::string&)> measure;
        // Builds the frame itself from the same text, for the channel to write.
        std::function<std::optional<HelperFrame>(const std::string&)> frame;
    };
    const auto lines = [](const std::string& talk) {
        return ChatLinesWire{talk, sample<ChatLinesWire>().lines};
    };
    const auto event = [](const std::string& text) {
        ChatEventWire e = sample<ChatEventWire>();
        e.text = text;
        return e;
    };
    // The two replies differ in the id alone, because its digits are part of the body and the
    // measure has to count them.
    const Case cases[] = {
        {"a reply to the widest id",
         [&](const std::string& t) {
             return verbs::replyBytes<verbs::ChatLines>(verbs::kWidestId, lines(t));
         },
         [&](const std::string& t) {
             return verbs::replyFrame<verbs::ChatLines>(verbs::kWidestId, lines(t));
         }},
        {"a reply to a short id",
         [&](const std::string& t) { return verbs::replyBytes<verbs::ChatLines>(7, lines(t)); },
         [&](const std::string& t) { return verbs::replyFrame<verbs::ChatLines>(7, lines(t)); }},
        {"a push", [&](const std::string& t) { return verbs::pushBytes<verbs::ChatPush>(event(t)); },
         [&](const std::string& t) { return verbs::pushFrame<verbs::ChatPush>(event(t)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Quotes, backslashes and controls are escaped twice: once in the payload, once in the body.
        const std::string escaped = "\"a\\b\"\n\x01 caf\xc3\xa9 /";
        // A quote costs four bytes here: \" in the payload, then \\\" in the body. In the literal
        // above, the space after \x01 ends the escape; without it the letters c, a and f would be
        // read as more hex digits.
        ASSERT_EQ(c.measure(escaped), writtenBodyBytes(*c.frame(escaped)));
        // A plain letter adds one byte, so the limit can be met exactly.
        const std::size_t empty = *c.measure("");
        // empty is the size of the body with no text in it. Were the limit 1000 and empty 300, 700
        // letters would fill the body to its last byte.
        std::string full(HelperFrame::kMaxBodyBytes - empty, 'x');
        EXPECT_EQ(c.measure(full), HelperFrame::kMaxBodyBytes);
        EXPECT_EQ(writtenBodyBytes(*c.frame(full)), HelperFrame::kMaxBodyBytes);
        // One byte over. The frame can still be built, but the measure gives none and the channel
        // writes nothing at all, not a shortened body.
        full.push_back('x');
        EXPECT_EQ(c.measure(full), std::nullopt);
        EXPECT_EQ(writtenBodyBytes(*c.frame(full)), std::nullopt);
    }
}

TEST(HelperVerbs, NamesAreUniqueAndTheSlowOnesAreTheHelpersBoundedOnes) {
    std::set<std::string> names, slow;
    verbs::forEach([&]<typename V>() {
        EXPECT_TRUE(names.insert(std::string(V::name)).second) << V::name;
        if (V::pace == verbs::Pace::Slow) slow.insert(std::string(V::name));
        // The lookup by name at run time must agree with the pace in the verb's own type.
        EXPECT_EQ(verbs::paceOf(V::name), V::pace);
    });
    // Pins the slow set by name: a verb that changes pace has to be changed here as well.
    EXPECT_EQ(slow, (std::set<std::string>{"chat-turn", "work-check", "work-start", "work-list", "work-drive",
                                           "work-reopen", "work-looked", "work-fresh"}));
    // A name outside the table has no pace, not a default one.
    EXPECT_FALSE(verbs::paceOf("shell"));
    EXPECT_FALSE(verbs::paceOf(""));
}

// Every record, filled, comes back equal through RecordCoding; so does each made bare, its
// optionals empty.
TEST(HelperVerbs, EveryRecordComesBackThroughRecordCoding) {
    // The sample is an ending and leaves step, act and failed unset; this copy fills them.
    ChatEventWire step = sample<ChatEventWire>();
    step.kind = ChatEventKind::Step;
    step.step = sample<ChatStepWire>();
    step.act = sample<ChatActWire>();
    step.failed = true;
    const auto records = std::tuple{sample<ChatTurnWire>(),
                                    ChatTurnWire{},
                                    sample<ChatStopWire>(),
                                    ChatStopWire{},
                                    sample<ChatLinesWire>(),
                                    ChatLinesWire{},
                                    sample<ChatForgetWire>(),
                                    sample<ChatForgotWire>(),
                                    sample<ChatReplacedWire>(),
                                    ChatReplacedWire{},
                                    sample<ChatEventWire>(),
                                    step,
                                    ChatEventWire{},
                                    sample<ChatStepWire>(),
                                    ChatStepWire{},
                                    sample<ChatActWire>(),
                                    ChatActWire{},
                                    sample<CardFacts>(),
                                    CardFacts{},
                                    sample<CardAnswerWire>(),
                                    sample<DoorScope>(),
                                    DoorScope{},
                                    sample<ShelfHit>(),
                                    ShelfHit{},
                                    sample<ShelfRefusal>(),
                                    sample<HelperFrame>(),
                                    HelperFrame{}};
    test::expectEachComesBack(records);
}

// The bytes each record had when it was coded by hand.
TEST(HelperVerbs, RecordsKeepTheirPinnedText) {
    struct Case {
        std::optional<std::string> text;
        const char* pinned;
    };
    ChatEventWire stepEnd;
    stepEnd.talk = "t";
    stepEnd.turn = "u";
    stepEnd.kind = ChatEventKind::StepEnd;
    // Only the id is given. The other three fields are required, so they are written as empty
    // strings.
    stepEnd.step = ChatStepWire{"toolu_1"};
    // An optional set to false is written; left unset, it would leave no key.
    stepEnd.failed = false;
    HelperFrame requestFrame;
    requestFrame.kind = "request";
    requestFrame.id = 3;
    requestFrame.verb = "health";
    const Case cases[] = {
        {RecordCoding::encode(stepEnd),
         R"({"failed":false,"kind":"stepEnd","step":{"id":"toolu_1","kind":"","target":"","tool":""},"talk":"t","turn":"u"})"},
        {RecordCoding::encode(sample<ChatStepWire>()),
         R"({"id":"toolu_1","kind":"command","target":"git push","tool":"Bash"})"},
        {RecordCoding::encode(sample<ChatActWire>()),
         R"({"id":"0123456789abcdef","kind":"remind","origin":"you","own":true,"replaces":"notes/old.md","reports":"1, 2","text":"Call the bank","typo":false,"when":"tomorrow at 9"})"},
        {RecordCoding::encode(ChatTurnWire{}),
         R"({"closed":[],"data":"","engine":"","folders":[],"images":[],"life":"","skills":"","talk":"","text":"","turn":""})"},
        {RecordCoding::encode(sample<ChatReplacedWire>()),
         R"({"data":"/home/p/data","new":"notes/new.md","old":"notes/old.md","undo":false})"},
        {RecordCoding::encode(sample<ChatForgotWire>()),
         R"({"forgotten":2,"line":"Two lines were forgotten."})"},
        {RecordCoding::encode(
             ChatLineWire{"a", "person", "hi", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
         R"({"at":"a","text":"hi","who":"person"})"},
        {RecordCoding::encode(sample<CardAnswerWire>()), R"({"card":"card-1","choice":"project"})"},
        {RecordCoding::encode(sample<std::vector<CardFacts>>()),
         R"([{"asked":821692800.0,"choices":["once","no"],"detail":"rm -rf build/","folder":"/p","host":"example.org","id":"card-1","kind":"outsideSandbox","late":false,"restarts":false,"session":"s1","tool":"Bash"}])"},
        {RecordCoding::encode(DoorScope{}),
         R"({"closed":[],"data":"","engine":"","life":"","record":"","session":"","skills":"","userWords":""})"},
        {RecordCoding::encode(sample<ShelfRefusal>()), R"({"line":"The notes are not ready."})"},
        {RecordCoding::encode(requestFrame), R"({"id":3,"kind":"request","verb":"health"})"},
    };
    for (const auto& c : cases) {
        // Stops here when encode gave none, since the next line reads the text through the
        // optional.
        ASSERT_TRUE(c.text) << c.pinned;
        EXPECT_EQ(*c.text, c.pinned);
    }
}

// Inputs the hand readers refused or took, read the same.
TEST(HelperVerbs, RecordsRefuseAndTakeWhatTheyDidBefore) {
    struct Case {
        const char* text;
        // Tells whether the text was read at all; the values it was read into are not checked.
        std::function<bool(const std::string&)> reads;
        bool expected;
    };
    const auto step = [](const std::string& t) { return RecordCoding::decode<ChatStepWire>(t).has_value(); };
    const auto event = [](const std::string& t) {
        return RecordCoding::decode<ChatEventWire>(t).has_value();
    };
    const auto hit = [](const std::string& t) { return RecordCoding::decode<ShelfHit>(t).has_value(); };
    const auto card = [](const std::string& t) { return RecordCoding::decode<CardFacts>(t).has_value(); };
    // The card answer and the frame go through their own entry points, the others through
    // RecordCoding.
    const auto answer = [](const std::string& t) { return CardAnswerWire::fromText(t).has_value(); };
    const auto frame = [](const std::string& t) { return bool(HelperFrame::fromBody(t)); };
    const auto forgot = [](const std::string& t) {
        return RecordCoding::decode<ChatForgotWire>(t).has_value();
    };
    // An optional field takes null as unset, a required one refuses it. Names of cases must match
    // in letter case, so Command is refused where command is taken. Whether 3.0 passes for a whole
    // number depends on the record: line takes it, forgotten refuses 2.0. A fault in an inner step
    // refuses the whole event. At the upper ends, 2147483648 is one more than a signed 32-bit pid
    // holds, and 9223372036854775808 one more than a signed 64-bit id or count.
    const Case cases[] = {
        {R"({"id":"a","kind":"","tool":"","target":""})", step, true},
        {R"({"id":"a","tool":"","target":""})", step, false},  // a step's kind is always there
        {R"({"id":"a","kind":null,"tool":"","target":""})", step, false},
        {R"({"id":"a","kind":"Command","tool":"","target":""})", step, false},
        {R"({"talk":"t","turn":"u","kind":"ended","reason":null})", event, true},
        {R"({"talk":"t","turn":"u","kind":"ended","reason":"later"})", event, false},
        {R"({"talk":"t","turn":"u","kind":"sometime"})", event, false},
        {R"({"talk":"t","turn":"u","kind":"step","step":{"id":"a"}})", event, false},
        {R"({"file":"/a.md","line":3.0,"title":"","excerpt":""})", hit, true},  // a whole number, as written
        {R"({"file":"/a.md","line":1.5,"title":"","excerpt":""})", hit, false},
        {R"({"forgotten":2.0,"line":""})", forgot, false},
        {R"({"forgotten":9223372036854775808,"line":""})", forgot, false},
        {R"({"id":"c","session":"","folder":"","kind":"exit","tool":"","detail":"","restarts":false,"choices":[],"late":false,"asked":5})",
         card, true},
        {R"({"id":"c","session":"","folder":"","kind":"exit","tool":"","detail":"","restarts":false,"choices":[],"late":false,"asked":"5"})",
         card, false},
        {R"({"card":"c","choice":"always"})", answer, false},
        {R"({"card":"c"})", answer, false},
        {R"(["card"])", answer, false},
        {R"({"kind":"reply","ok":null,"id":null})", frame, true},
        {R"({"id":1})", frame, false},
        {R"({"kind":"reply","id":1.5})", frame, false},
        {R"({"kind":"reply","pid":2147483648})", frame, false},
        // Past the signed range an id once wrapped round to a negative one.
        {R"({"kind":"reply","id":9223372036854775808})", frame, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.reads(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace velmor
