/*
 * Pins the JSON form of the guard's records: requests, verdicts with their questions, local
 * settings, approvals and card lists. A record goes through RecordCoding::encode to an optional
 * text, and decode takes that optional directly, so a failed encode shows up as a failed decode.
 * Exact strings fix the bytes, round trips fix the values, and damaged inputs show that decoding
 * gives nothing instead of a partly filled record.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "shared/cards/CardFacts.h"
#include "shared/guard/ApproveReply.h"
#include "shared/guard/ApproveWire.h"
#include "shared/guard/GuardLocal.h"
#include "shared/guard/GuardRequest.h"
#include "shared/guard/GuardVerdict.h"
#include "shared/json/RecordCoding.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

// The shared sample for the round trip, the refusals and the approval wire. Its values are awkward
// on purpose of coverage: a non-ASCII letter, quotes, a backslash, line breaks, a tab and an edit
// whose first text is empty.
GuardRequest fullRequest() {
    GuardRequest r;
    r.kind = GuardRequest::Kind::OtherServer;
    r.tool = "mcp__files__read";
    r.server = "files";
    r.paths = {"/Users/me/notes/a.md", "b"};
    r.command = "ls";
    r.urls = {"https://example.com/x"};
    r.args = {"é", "quote \" and \\ and \n"};
    r.leavesSandbox = true;
    r.toolUseID = "toolu_1";
    r.cwd = "/home/me/p";
    r.incomplete = true;
    r.text = "[user]\n\tname = x\n";
    r.edits = {{"a", "b"}, {"", "c"}};
    return r;
}

TEST(GuardRequest, EncodesFixedKeysAndLeavesAbsentOptionalsOut) {
    GuardRequest r;
    r.kind = GuardRequest::Kind::Command;
    r.tool = "Bash";
    r.cwd = "/";
    auto text = RecordCoding::encode(r);
    ASSERT_TRUE(text);
    // Keys come out in alphabetical order. The empty args, paths and urls are still written as [],
    // while the unset server, command, toolUseID and text, and the empty edits, leave no key at
    // all.
    EXPECT_EQ(*text,
              R"({"args":[],"cwd":"/","incomplete":false,"kind":"command","leavesSandbox":false,"paths":[],)"
              R"("tool":"Bash","urls":[]})");
}

TEST(GuardRequest, RoundTripsEveryFieldWithSlashesAndUtf8AsTheyAre) {
    auto r = fullRequest();
    auto text = RecordCoding::encode(r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("/Users/me/notes/a.md"), std::string::npos);
    // JSON also allows a slash to be escaped, but the encoder must not do so, or the same path
    // would have two spellings.
    EXPECT_EQ(text->find("\\/"), std::string::npos);
    EXPECT_NE(text->find("é"), std::string::npos);
    EXPECT_EQ(RecordCoding::encode(r), text);  // same value, same bytes
    auto back = RecordCoding::decode<GuardRequest>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    // The order of paths counts in equality, so the round trip above also proves that lists keep
    // their order.
    auto swapped = r;
    std::swap(swapped.paths[0], swapped.paths[1]);
    EXPECT_NE(swapped, r);
}

TEST(GuardRequest, KindNamesRoundTripAndUnknownNamesGiveNothing) {
    // The numbers 0 to 9 are cast straight to the enum, so this bound has to grow with it for a
    // further kind to be covered.
    for (int i = 0; i < 10; ++i) {
        auto kind = static_cast<GuardRequest::Kind>(i);
        EXPECT_EQ(guardKindFromName(guardKindName(kind)), kind);
    }
    // A name without a match gives an empty result, with no default kind to fall back on.
    EXPECT_FALSE(guardKindFromName("read"));
    EXPECT_FALSE(guardKindFromName("ReadFile"));
    EXPECT_FALSE(guardKindFromName(""));
}

TEST(GuardRequest, DecodingRefusesEveryBrokenRequiredFieldButForgivesNullOptionals) {
    auto base = fullRequest().toJson();
    // This copy shows that the base decodes even with a null optional and an unknown key added.
    // The refusals below therefore come from the one change each case makes.
    auto withNullServer = base;
    withNullServer["server"] = nullptr;
    withNullServer["extra"] = 5;
    auto ok = RecordCoding::decode<GuardRequest>(withNullServer.dump());
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->server);

    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
    };
    const Case cases[] = {
        {"no cwd", [](auto& j) { j.erase("cwd"); }},
        {"null cwd", [](auto& j) { j["cwd"] = nullptr; }},
        {"unknown kind", [](auto& j) { j["kind"] = "read"; }},
        {"kind as number", [](auto& j) { j["kind"] = 0; }},
        {"paths missing", [](auto& j) { j.erase("paths"); }},
        {"paths null", [](auto& j) { j["paths"] = nullptr; }},
        {"paths with a number",
         [](auto& j) {
             // These braces become the list ["a",1], since their elements are not themselves
             // pairs; one number spoils the whole list.
             j["paths"] = {"a", 1};
         }},
        {"bool as string", [](auto& j) { j["leavesSandbox"] = "true"; }},
        {"bool as number", [](auto& j) { j["incomplete"] = 1; }},
        {"optional of wrong type", [](auto& j) { j["command"] = 3; }},
        {"text of wrong type", [](auto& j) { j["text"] = 3; }},
        {"edits not a list", [](auto& j) { j["edits"] = "a"; }},
        {"edits null", [](auto& j) { j["edits"] = nullptr; }},  // left out when empty, never null
        {"an edit of one text",
         [](auto& j) { j["edits"] = nlohmann::json::array({nlohmann::json::array({"a"})}); }},
        {"an edit with a number",
         [](auto& j) {
             // The explicit array calls matter: the braces {{"a", 1}} alone would become the
             // object {"a":1}, and the case would test something else.
             j["edits"] = nlohmann::json::array({nlohmann::json::array({"a", 1})});
         }},
    };
    for (const auto& c : cases) {
        // Each case damages its own copy, so no change leaks into the next one.
        auto j = base;
        c.change(j);
        EXPECT_FALSE(RecordCoding::decode<GuardRequest>(j.dump())) << c.what;
    }
}

// The member name is the case and its value is always an object, empty when there is nothing to
// carry. A single unnamed value sits under "_0". An ask nests the same form once more: the
// question's name, then an object with its named parts.
TEST(GuardVerdict, CasesAreOneMemberObjects) {
    EXPECT_EQ(RecordCoding::encode(GuardVerdict::pass()), R"({"pass":{}})");
    EXPECT_EQ(RecordCoding::encode(GuardVerdict::allow()), R"({"allow":{}})");
    EXPECT_EQ(RecordCoding::encode(GuardVerdict::deny("No. Nothing was done.")),
              R"({"deny":{"_0":"No. Nothing was done."}})");
    EXPECT_EQ(RecordCoding::encode(GuardVerdict::ask(GuardAsk::serverCall("files", "read"))),
              R"({"ask":{"_0":{"serverCall":{"server":"files","tool":"read"}}}})");
}

TEST(GuardVerdict, EveryCaseAndQuestionRoundTrips) {
    // The empty deny message is listed beside a filled one because it must come back as a deny
    // with empty text, not be taken for a missing "_0".
    std::vector<GuardVerdict> all = {GuardVerdict::pass(), GuardVerdict::allow(), GuardVerdict::deny(""),
                                     GuardVerdict::deny("x")};
    for (auto ask :
         {GuardAsk::exit("h"), GuardAsk::irreversible("w"), GuardAsk::codeRunsLater("/p"),
          GuardAsk::secretFile("/s"), GuardAsk::secondName("/n"), GuardAsk::outsideSandbox("f"),
          GuardAsk::appleEvents("a"), GuardAsk::searchOverClosed("/c"), GuardAsk::serverCall("s", "t")})
        all.push_back(GuardVerdict::ask(ask));
    for (const auto& v : all) {
        auto back = RecordCoding::decode<GuardVerdict>(RecordCoding::encode(v));
        ASSERT_TRUE(back) << *RecordCoding::encode(v);
        EXPECT_EQ(*back, v);
    }
}

TEST(GuardVerdict, DecodingAcceptsOnlyTheCaseForms) {
    struct Case {
        const char* text;
        bool decodes;
    };
    // Extra members are tolerated inside a payload or beside the case, as is white space around
    // the text. Two case names in one object are refused, because {"allow":{},"deny":{"_0":"m"}}
    // would have no single meaning. Trailing commas, comments, single quotes and a second value
    // after the first are refused too.
    const Case cases[] = {
        {R"({"allow":{"whatever":1}})", true},
        {R"({"deny":{"_0":"m"},"note":1})", true},
        {"  \n{\"pass\":{}}\n ", true},
        {R"({"allow":true})", false},
        {R"({"allow":null})", false},
        {R"({"pass":"x"})", false},
        {R"({"allow":{},"deny":{"_0":"m"}})", false},
        {R"({})", false},
        {R"({"deny":{}})", false},
        {R"({"deny":{"_0":null}})", false},
        {R"({"ask":{"_0":{"exit":{}}}})", false},
        {R"({"ask":{"_0":{"serverCall":{"server":"s"}}}})", false},
        {R"({"ask":{"_0":{"exit":{"host":"h"},"secretFile":{"path":"p"}}}})", false},
        {R"({"allow":{},})", false},
        {R"({"allow":{}} // c)", false},
        {R"({'allow':{}})", false},
        {R"({"allow":{}} {"pass":{}})", false},
        {"", false},
        {"[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordCoding::decode<GuardVerdict>(std::string(c.text)).has_value(), c.decodes) << c.text;
    // No text at all gives no verdict, which lets the result of encode be passed on unchecked.
    EXPECT_FALSE(RecordCoding::decode<GuardVerdict>(std::nullopt));
    // A well-formed record of another type has none of the case names, so it cannot pass for a
    // verdict.
    EXPECT_FALSE(RecordCoding::decode<GuardVerdict>(RecordCoding::encode(fullRequest())));
    // The byte 0xff never occurs in UTF-8, so the text fails although its JSON structure is
    // complete.
    EXPECT_FALSE(RecordCoding::decode<GuardVerdict>(std::string("{\"deny\":{\"_0\":\"\xff\"}}")));
}

TEST(GuardAsk, LinesNameTheValueOrThePathsLastComponent) {
    struct Case {
        GuardAsk ask;
        const char* line;
    };
    // For a path the line shows only the last component. A trailing slash is skipped, so
    // "/home/me/.config/autostart/" gives "autostart"; "/" has no component and stays "/"; an
    // empty path leaves a gap before the colon. A server call names the server but not the tool,
    // so the line for "files" and "read" mentions only files.
    const Case cases[] = {
        {GuardAsk::exit("api.example.com"), "Velmor asks before anything goes to api.example.com."},
        {GuardAsk::irreversible("deleting a branch"),
         "Velmor asks before deleting a branch: it cannot be taken back."},
        {GuardAsk::codeRunsLater("/home/me/.zshrc"),
         "Velmor asks before changing .zshrc: it makes code run later."},
        {GuardAsk::codeRunsLater("/home/me/.config/autostart/"),
         "Velmor asks before changing autostart: it makes code run later."},
        {GuardAsk::secretFile("id_rsa"), "Velmor asks before opening id_rsa: it looks like a secret."},
        {GuardAsk::secondName("/"), "Velmor asks before opening /: it has a second name."},
        {GuardAsk::secondName(""), "Velmor asks before opening : it has a second name."},
        {GuardAsk::outsideSandbox("docker"), "Velmor asks before docker runs outside its limits."},
        {GuardAsk::appleEvents("xdotool"), "Velmor asks before xdotool drives another app."},
        {GuardAsk::searchOverClosed("/home/me"),
         "Velmor asks before searching all of me: it holds a place Velmor keeps closed."},
        {GuardAsk::serverCall("files", "read"),
         "Velmor asks before each call to files, as the person chose."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ask.line(), c.line);
}

TEST(GuardLocal, AbsentOptionalsStayOutOfTheFileAndReadBackAbsent) {
    GuardLocal local;
    local.session = "s1";
    local.helperFolder = "/run/user/1000/velmor";
    local.keyFile = "/run/user/1000/velmor/keys/s1";
    local.denied = {"/home/me/.ssh"};
    auto text = RecordCoding::encode(local);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"denied":["/home/me/.ssh"],"helperFolder":"/run/user/1000/velmor",)"
                     R"("keyFile":"/run/user/1000/velmor/keys/s1","localOnly":false,"session":"s1"})");
    auto back = RecordCoding::decode<GuardLocal>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, local);

    // An empty list that is set differs from an absent one, and the round trip must keep that
    // difference.
    local.deniedWrite = std::vector<std::string>{};
    local.handIn = "/tmp/in";
    local.localOnly = true;
    local.askWait = 2.5;
    back = RecordCoding::decode<GuardLocal>(RecordCoding::encode(local));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, local);
}

// JSON has no form for infinity or NaN, so encoding has to fail as a whole; a null in their place
// would read back as an absent wait.
TEST(GuardLocal, NonFiniteWaitCannotBeWrittenAndBadFieldsCannotBeRead) {
    GuardLocal local;
    local.askWait = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(RecordCoding::encode(local));
    local.askWait = std::nan("");
    EXPECT_FALSE(RecordCoding::encode(local));

    // Each of these texts is complete apart from one field: a text where a list belongs, a text
    // where a number belongs, and a null for the required localOnly.
    EXPECT_FALSE(RecordCoding::decode<GuardLocal>(std::string(
        R"({"denied":[],"helperFolder":"","keyFile":"","localOnly":false,"session":"","deniedWrite":"x"})")));
    EXPECT_FALSE(RecordCoding::decode<GuardLocal>(std::string(
        R"({"denied":[],"helperFolder":"","keyFile":"","localOnly":false,"session":"","askWait":"1"})")));
    EXPECT_FALSE(RecordCoding::decode<GuardLocal>(
        std::string(R"({"denied":[],"helperFolder":"","keyFile":"","localOnly":null,"session":""})")));
    // Null is accepted for an optional field and reads as absent, unlike the null localOnly just
    // above.
    auto nullWrite = RecordCoding::decode<GuardLocal>(std::string(
        R"({"denied":[],"helperFolder":"","keyFile":"","localOnly":false,"session":"","deniedWrite":null})"));
    ASSERT_TRUE(nullWrite);
    EXPECT_FALSE(nullWrite->deniedWrite);
}

TEST(ApproveRecords, ApproveWireCarriesTheRequestAndTheReplyWritesBothKeys) {
    ApproveWire wire{fullRequest()};
    auto back = RecordCoding::decode<ApproveWire>(RecordCoding::encode(wire));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, wire);
    // The inner request lacks required fields such as cwd and paths, and its refusal carries
    // through to the wire record around it.
    EXPECT_FALSE(RecordCoding::decode<ApproveWire>(std::string(R"({"request":{"kind":"command"}})")));

    // The empty message is written out, not dropped, because the decoder refuses a reply without
    // it.
    EXPECT_EQ(RecordCoding::encode(ApproveReply{true, ""}), R"({"allow":true,"message":""})");
    EXPECT_FALSE(RecordCoding::decode<ApproveReply>(std::string(R"({"allow":true})")));
}

TEST(RecordCoding, ListsAndDatesFollowTheSameRules) {
    CardFacts card;
    card.id = "c1-0000000000000000";
    // Wire seconds go in and the same number must appear in the text, so the test does not depend
    // on how the date is held in memory.
    card.asked = wire::fromWireSeconds(1);
    auto text = RecordCoding::encode(std::vector<CardFacts>{card});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"asked\":1"), std::string::npos);
    auto back = RecordCoding::decode<std::vector<CardFacts>>(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], card);
    // Zero is a real time here and must be written, not treated as a date that was never set.
    card.asked = wire::fromWireSeconds(0);
    EXPECT_NE(RecordCoding::encode(card)->find("\"asked\":0"), std::string::npos);
}

}  // namespace
}  // namespace velmor
