/*
 * Checks the stored words of a conversation, one JSON line per entry in a private file for each
 * talk, and the coding of the helper's records as text. The Kept fixture writes such a file
 * directly; entries(), forget() and heldMessage() then read it, and forget() also rewrites it. An
 * entry is named by its lineID(), so the ids given to forget() must be worked out from the same
 * entry that was stored. The last tests use no files: they send records through the coder, compare
 * the result with pinned JSON, and hold the fast text reader against the tree reader.
 */
#include "velmor_helper/records/KeptText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/support/ComesBack.h"
#include "tests/support/FaultyFiles.h"
#include "velmor_helper/door/DoorAct.h"
#include "velmor_helper/records/HostFiles.h"
#include "velmor_helper/records/RecordLine.h"
#include "velmor_helper/services/DoorCall.h"

namespace velmor {
namespace {

using test::TempFolder;
using Entry = KeptText::Entry;

std::string keptTextSlurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stamp is fixed, so entries built from the same words are equal and get the same id each
// time. Tests rely on this to name a stored line without reading it back.
Entry entry(std::string who, std::string text, std::optional<std::string> id = std::nullopt) {
    return Entry{"2026-03-02T14:05:09+01:00", std::move(who), std::move(text), {}, {}, {}, std::move(id), {}};
}

// Holds a temporary folder with one talk in it. Lines are written as raw text, which lets a test
// store broken or oddly spelled JSON that the coder would never produce. path() goes through kept,
// so kept has to be set before path() or write() is used.
struct Kept {
    Kept() : kept(KeptText::over(dir / "kept")) {}
    void write(const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        // The name has to match what fileOf() gives for the talk "chat-1". The mode is then set to
        // 0600, since a file that others can read is refused.
        dir.write("kept/chat-1.jsonl", all);
        ::chmod(path().c_str(), 0600);
    }
    static std::string line(const Entry& e) { return wire::encode(e.toJson()); }
    std::string path() const { return kept->fileOf(talk); }
    // Must stay declared above kept: members are built in declaration order, and kept is opened on
    // a path inside this folder. Destruction runs the other way, so the folder goes last.
    TempFolder dir;
    std::unique_ptr<KeptText> kept;
    TalkID talk = *TalkID::make("chat-1");
};

// The id becomes part of a file name, so slashes and dots are refused along with spaces and
// non-ASCII bytes. The length limit is pinned from both sides: 80 characters pass and 81 do not.
TEST(TalkID, OnlyShortPlainIdsPass) {
    for (std::string bad :
         std::vector<std::string>{"", std::string(81, 'a'), "a b", "caf\xC3\xA9", "a/b", "a.b"})
        EXPECT_FALSE(TalkID::make(bad)) << bad;
    for (std::string good : std::vector<std::string>{"chat-2026-03-02", std::string(80, 'a'), "A_9"})
        EXPECT_TRUE(TalkID::make(good)) << good;
}

TEST(KeptText, LineIdsAreTheirOwnOrAStableHash) {
    // Pinned as literals, so a change to the hash shows up here. The two have 16 and 15 digits
    // after the "h", so code must not count on a fixed length. An entry with an id of its own
    // returns it unchanged.
    EXPECT_EQ(entry("person", "hello").lineID(), "h9df66b01611c02da");
    EXPECT_EQ(entry("agent", "see you").lineID(), "h5b7610be1323d3a");
    EXPECT_EQ(entry("agent", "x", "0123456789abcdef").lineID(), "0123456789abcdef");
}

TEST(KeptText, ForgetRemovesOnlyWhatItNamesAndKeepsTheRestByteForByte) {
    Kept k;
    ASSERT_TRUE(k.kept);
    EXPECT_TRUE(k.kept->entries(k.talk).value.empty());  // no file yet
    const Entry hello = entry("person", "hello");
    const Entry reply = entry("agent", "hi", "00000000000000aa");
    // Four lines but three entries: "{not json" is skipped when reading, yet must outlive a
    // rewrite. The third line spells its slash as "\/" and has "who" before "text"; decoding and
    // encoding it again would change both.
    k.write({k.line(hello), "{not json", R"({"at":"x","who":"agent","text":"a\/b"})", k.line(reply)});
    const std::string before = keptTextSlurp(k.path());
    ASSERT_EQ(k.kept->entries(k.talk).value.size(), 3u);

    // No ids and an unknown id both count as success with nothing removed, and the file keeps its
    // exact bytes.
    for (const std::set<std::string>& ids : {std::set<std::string>{}, std::set<std::string>{"nothing"}}) {
        auto none = k.kept->forget(k.talk, ids);
        EXPECT_TRUE(none.value.empty());
        EXPECT_TRUE(none.status.isOk());
        EXPECT_EQ(keptTextSlurp(k.path()), before);
    }
    // One id is a hash and the other is the entry's own, so both ways of naming a line are used in
    // a single call. The removed entries come back in file order.
    auto removed = k.kept->forget(k.talk, {hello.lineID(), "00000000000000aa"});
    EXPECT_EQ(removed.value, (std::vector<Entry>{hello, reply}));
    EXPECT_EQ(keptTextSlurp(k.path()), "{not json\n{\"at\":\"x\",\"who\":\"agent\",\"text\":\"a\\/b\"}\n");
    struct stat status {};
    ::stat(k.path().c_str(), &status);
    // The rewrite puts a new file in place of the old one, so the private mode has to be set again
    // and is not simply inherited.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Forgetting rewrites the file through a temporary one; each of its calls fails in turn, and the
// rewrite at every byte: the failure comes back with its cause, nothing counts as forgotten, the
// file keeps every word byte for byte and no temporary file stays (unless its removal failed too).
TEST(KeptText, AForgetThatFailsAnywhereKeepsEveryWord) {
    const Entry hello = entry("person", "hello");
    const Entry reply = entry("agent", "hi there");
    const Entry later = entry("person", "and then");
    // The size of the file once "hello" is gone: two remaining lines and a line break for each.
    // The write cuts are spread over exactly this length.
    const std::size_t restBytes = Kept::line(reply).size() + Kept::line(later).size() + 2;
    std::vector<test::FileFault> faults = test::FileFault::writesCut(restBytes);
    faults.push_back({.name = "open", .open = true});
    faults.push_back({.name = "sync", .sync = true, .error = EIO});
    faults.push_back({.name = "rename", .rename = true, .error = EIO});
    // The one fault after which the temporary file cannot be cleared away, which is why two files
    // are expected below instead of one.
    faults.push_back({.name = "rename and unlink", .rename = true, .unlink = true, .error = EIO});
    for (const test::FileFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        Kept k;
        ASSERT_TRUE(k.kept);
        k.write({k.line(hello), k.line(reply), k.line(later)});
        const std::string before = keptTextSlurp(k.path());

        k.kept->useCalls(fault.calls());
        auto failed = k.kept->forget(k.talk, {hello.lineID()});
        EXPECT_EQ(failed.status, HostFiles::cannotWrite(fault.error));
        EXPECT_TRUE(failed.value.empty());
        // Holds even when the rename fails, because the original is not touched until the new file
        // is complete and takes its place.
        EXPECT_EQ(keptTextSlurp(k.path()), before);
        std::size_t files = 0;
        for (const auto& item : std::filesystem::directory_iterator(k.dir / "kept")) {
            (void)item;
            ++files;
        }
        EXPECT_EQ(files, fault.unlink ? 2u : 1u);

        k.kept->useCalls({});
        // The same request now succeeds. In the case where unlink failed, the leftover temporary
        // file is still in the folder and must not get in the way.
        auto forgotten = k.kept->forget(k.talk, {hello.lineID()});
        EXPECT_TRUE(forgotten.status.isOk());
        EXPECT_EQ(forgotten.value, std::vector<Entry>{hello});
        EXPECT_EQ(k.kept->entries(k.talk).value, (std::vector<Entry>{reply, later}));
    }
}

TEST(KeptText, RefusesKeptFilesThatAreLinksOrNotPrivate) {
    Kept k;
    // The target is a valid entry with mode 0600, so being reached through a link is the only
    // reason left to refuse it.
    k.dir.write("other.jsonl", Kept::line(entry("person", "secret")) + "\n");
    ::chmod((k.dir / "other.jsonl").c_str(), 0600);
    ASSERT_EQ(::symlink((k.dir / "other.jsonl").c_str(), k.path().c_str()), 0);
    EXPECT_EQ(k.kept->entries(k.talk).status, HostFiles::cannotRead(ELOOP));
    EXPECT_TRUE(k.kept->forget(k.talk, {entry("person", "secret").lineID()}).value.empty());
    ::unlink(k.path().c_str());
    k.write({Kept::line(entry("person", "x"))});
    ::chmod(k.path().c_str(), 0644);
    EXPECT_EQ(k.kept->entries(k.talk).status, HostFiles::notPlain());
    // A refused file must come back as a failed status. An empty message alone would look the same
    // as having nothing to pass on.
    EXPECT_FALSE(k.kept->heldMessage(k.talk, "go", "abcd1234", false).status.isOk());
}

TEST(KeptText, HeldMessageLabelsEveryLineAndKeepsTheNewestThatFit) {
    Kept k;
    k.write({Kept::line(entry("person", "go on"))});
    EXPECT_FALSE(k.kept->heldMessage(k.talk, "go on", "m", true).value);  // only the new words themselves

    // Labels go on each line, not each entry, so a line break inside stored words cannot start an
    // unlabelled line. The blank middle line gets a label too, and "\r\n" counts as one break with
    // no "\r" left over.
    k.write(
        {Kept::line(entry("person", "first\n\nthird")), Kept::line(entry("agent", "Yes.\r\nIt is ready."))});
    auto message = k.kept->heldMessage(k.talk, "next", "abcd1234", false).value;
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("Lines marked \"[person abcd1234]\" are the person's own words."),
              std::string::npos);
    EXPECT_NE(message->find("\n\n[person abcd1234] first\n[person abcd1234] \n[person abcd1234] third\n"
                            "[you, earlier] Yes.\n[you, earlier] It is ready.\n\nThe person now says "
                            "([person abcd1234]):\nnext"),
              std::string::npos);
    EXPECT_EQ(message->find("(The oldest words were left out.)"), std::string::npos);

    // One letter over the limit for a single entry: 20,000 are kept and the cut is marked.
    k.write({Kept::line(entry("agent", std::string(20001, 'c')))});
    message = k.kept->heldMessage(k.talk, "now", "m", false).value;
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("\n\n[you, earlier] " + std::string(20000, 'c') +
                            " [cut short]\n\nThe person now says"),
              std::string::npos);

    std::vector<std::string> many = {Kept::line(entry("person", "oldest"))};
    // Letters a to k, oldest first, each entry short enough not to be cut by itself. Ten of them
    // make 190,000 letters and fit; the eleventh would make 209,000 and does not, so the message
    // starts at "b".
    for (int i = 0; i < 11; ++i) many.push_back(Kept::line(entry("agent", std::string(19000, 'a' + i))));
    k.write(many);
    message = k.kept->heldMessage(k.talk, "now", "m", false).value;
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("(The oldest words were left out.)\n[you, earlier] " + std::string(19000, 'b')),
              std::string::npos);
    EXPECT_EQ(message->find("[you, earlier] aaaa"), std::string::npos);
    // Even this six-letter entry is gone, so what remains is an unbroken run of the newest
    // entries, with no older one slipped into the leftover room. The line break in the search text
    // matters, because the notice itself contains the word "oldest".
    EXPECT_EQ(message->find("oldest\n"), std::string::npos);
}

// Gives each field a value that differs from its default. The values go in by position, so
// swapping two text fields of RecordLine would still compile; the pinned JSON further down would
// then no longer match.
RecordLine filledSpendLine() {
    return {"2026-12-18T09:00:00Z",
            "2026-12-18",
            "2026-12",
            "turn",
            "chat-1",
            "/l",
            "/p",
            "chat",
            "s1",
            "resume",
            "done",
            0.25,
            1.5,
            true,
            0.75,
            "a/b"};
}

// The helper's own records, filled and bare, come back equal through the record coder and keep
// the text they had when they were coded by hand.
TEST(HelperRecords, EveryRecordComesBackAndKeepsItsText) {
    const auto records = std::tuple{DoorAct{ActKind::Remind, "Call", "at 9", "notes/a.md", "1, 2"},
                                    DoorAct{},
                                    DoorCall{"keep", {{"text", "a/b"}, {"when", ""}}},
                                    DoorCall{},
                                    DoorReply{true, "Kept.", DoorReply::kOwnData},
                                    KeptText::Entry{"t", "person", "hi", "s1", "/p", "note", "l1", "you"},
                                    KeptText::Entry{},
                                    filledSpendLine(),
                                    RecordLine{}};
    test::expectEachComesBack(records);

    struct Case {
        // An empty optional equals no pinned text, so an encode that fails shows up as a failed
        // case.
        std::optional<std::string> text;
        const char* pinned;
    };
    // Keys come out in alphabetical order. Optional fields without a value are left out, as is a
    // stand_in that is false, while an empty DoorReply still writes all three of its keys.
    const Case cases[] = {
        {RecordCoding::encode(DoorAct{ActKind::Keep, "x", {}, {}, {}}), R"({"kind":"keep","text":"x"})"},
        {RecordCoding::encode(DoorCall{"keep", {{"text", "a"}}}),
         R"({"arguments":{"text":"a"},"name":"keep"})"},
        {RecordCoding::encode(DoorReply{}), R"({"ok":false,"origin":"","value":""})"},
        {RecordCoding::encode(KeptText::Entry{"t", "agent", "hi", {}, {}, {}, {}, {}}),
         R"({"at":"t","text":"hi","who":"agent"})"},
        {RecordCoding::encode(RecordLine{.at = "a", .day = "d", .month = "m", .event = "e"}),
         R"({"at":"a","day":"d","event":"e","month":"m"})"},
        {RecordCoding::encode(filledSpendLine()),
         R"({"at":"2026-12-18T09:00:00Z","cost_usd":0.25,"day":"2026-12-18","event":"turn","folder":"/p","how":"resume","kind":"chat","life":"/l","month":"2026-12","note":"a/b","replaces_usd":0.75,"session":"s1","session_total_usd":1.5,"stand_in":true,"status":"done","talk":"chat-1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.pinned);
}

// The spend record's fast reader finds each key where the record's field list puts it.
TEST(HelperRecords, ARecordLineReadsTheSameFromTextAsFromItsTree) {
    // In turn: only the required fields; a false flag, a whole number as cost and a null note;
    // text where a number belongs; a number where a flag belongs; and a missing month.
    const char* lines[] = {
        R"({"at":"a","day":"d","month":"m","event":"e"})",
        R"({"at":"a","day":"d","month":"m","event":"e","stand_in":false,"cost_usd":2,"note":null})",
        R"({"at":"a","day":"d","month":"m","event":"e","session_total_usd":"1"})",
        R"({"at":"a","day":"d","month":"m","event":"e","stand_in":1})",
        R"({"at":"a","day":"d","month":"m"})",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // Asks only that both readers agree, whether they accept the line or refuse it.
        EXPECT_EQ(RecordLine::fromText(line), RecordLine::fromJson(nlohmann::json::parse(line)));
    }
    auto text = RecordCoding::encode(filledSpendLine());
    ASSERT_TRUE(text);
    // Compares with the known record itself, since two readers that made the same mistake would
    // still agree with each other above.
    EXPECT_EQ(RecordLine::fromText(*text), filledSpendLine());
}

}  // namespace
}  // namespace velmor
