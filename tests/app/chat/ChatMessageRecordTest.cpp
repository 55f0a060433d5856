// The chat message and tool step records: reading and writing their stored form, the trail made
// from older tool lines, tool kinds, the one-line summary of a trail and duration texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorChatMessage.h"
#include "Velmor/chat/VelmorDash.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

using Role = VelmorChatMessage::Role;
using State = VelmorChatMessage::State;
using K = VelmorToolKind;

// A readable message with the seven required keys and no optional one, so a test can drop or
// replace a single key and put the outcome down to that change. The id is in lower case although
// fromJson gives it back in upper case, and the braces round a single path or tool line make a
// one-element JSON array.
nlohmann::json message() {
    return {{"id", "0d5f3c1a-7b2e-4e8a-9c41-2f6b8d0e1a37"},
            {"role", "velmor"},
            {"text", "Hello"},
            {"images", {"/tmp/a.png"}},
            {"date", 800000000.25},
            {"state", "done"},
            {"tools", {"Read /tmp/a.txt"}}};
}

// A step with neither "skill" nor "ended", the two keys a step may lack. Having no end, it reads
// as still running.
nlohmann::json step() {
    return {{"id", "toolu_1"}, {"tool", "Bash"},         {"kind", "run"},  {"text", "Run a command"},
            {"detail", "ls"},  {"started", 800000000.0}, {"failed", false}};
}

TEST(ChatMessageRecord, ReadsRequiredKeysStrictlyAndOptionalOnesWhenPresent) {
    auto m = VelmorChatMessage::fromJson(message());
    ASSERT_TRUE(m);
    // Reading turns the id to upper case, so two spellings of one id compare equal as plain
    // strings afterwards.
    EXPECT_EQ(m->id, "0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37");
    EXPECT_EQ(m->role, Role::Velmor);
    // The quarter second has to survive the trip through the clock type. 0.25 is exact in binary,
    // which is why a plain equality check works here.
    EXPECT_EQ(storedSeconds(m->date), 800000000.25);
    EXPECT_FALSE(m->durationMs || m->note || m->steps || m->thinking);

    // Each required key missing, null or of the wrong type makes the message unreadable.
    for (const char* key : {"id", "role", "text", "images", "date", "state", "tools"}) {
        // Each check starts from a new copy, so one removed key cannot hide the effect of the
        // next.
        auto missing = message();
        missing.erase(key);
        EXPECT_FALSE(VelmorChatMessage::fromJson(missing)) << "without " << key;
        auto null = message();
        null[key] = nullptr;
        EXPECT_FALSE(VelmorChatMessage::fromJson(null)) << key << " null";
    }
    // Each row has one bad value. A word list is matched by exact case ("Done" fails), an id must
    // be a UUID, a list may not be a bare string, and milliseconds must be whole. 1e300 is a
    // number but lies far outside what a date can hold. The optional keys matter too: a wrong type
    // there fails the whole message instead of being dropped.
    struct Bad {
        const char* key;
        nlohmann::json value;
    } bad[] = {{"role", "assistant"},  {"state", "Done"}, {"id", "M1"},
               {"date", "2026-01-01"}, {"images", {1}},   {"tools", "Read"},
               {"durationMs", 1.5},    {"note", 3},       {"steps", {{{"id", "x"}}}},
               {"thinking", false},    {"date", 1e300}};
    for (const auto& b : bad) {
        auto j = message();
        // This replaces a required key and adds an optional one, since message() has none of the
        // latter.
        j[b.key] = b.value;
        EXPECT_FALSE(VelmorChatMessage::fromJson(j)) << b.key << " = " << b.value.dump();
    }
    // A key the reader does not know is passed over, so a file with additional keys still loads.
    auto extra = message();
    extra["later"] = {{"x", 1}};
    extra["note"] = nullptr;  // an optional null reads as absent
    EXPECT_TRUE(VelmorChatMessage::fromJson(extra));
}

TEST(ChatMessageRecord, WritesKeysInFieldOrderAndReadsBackEqual) {
    auto m = *VelmorChatMessage::fromJson(message());
    // The whole text is compared, because a plain nlohmann::json would sort the keys by name and
    // put "date" first. toJson must therefore keep insertion order.
    EXPECT_EQ(
        m.toJson().dump(),
        R"({"id":"0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37","role":"velmor","text":"Hello","images":["/tmp/a.png"],)"
        R"("date":800000000.25,"state":"done","tools":["Read /tmp/a.txt"]})");

    m.durationMs = 1200;
    m.note = "Stopped.";
    m.thinking = "hmm";
    auto s = *VelmorChatStep::fromJson(step());
    s.skill = "pdf";
    // Two seconds after 800000000 gives the "ended":800000002.0 below. Times are written as
    // floating point numbers, hence the ".0" on whole seconds.
    s.ended = s.started + std::chrono::seconds(2);
    m.steps = std::vector<VelmorChatStep>{s};
    // Every optional key in its place, the step's too: the stored files keep this order.
    EXPECT_EQ(
        m.toJson().dump(),
        R"({"id":"0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37","role":"velmor","text":"Hello","images":["/tmp/a.png"],)"
        R"("date":800000000.25,"state":"done","durationMs":1200,"tools":["Read /tmp/a.txt"],"note":"Stopped.",)"
        R"("steps":[{"id":"toolu_1","tool":"Bash","kind":"run","text":"Run a command","detail":"ls","skill":"pdf",)"
        R"("started":800000000.0,"ended":800000002.0,"failed":false}],"thinking":"hmm"})");
    // Parsing into a plain json value sorts the keys, so this also shows that reading does not
    // depend on their order.
    auto back = VelmorChatMessage::fromJson(nlohmann::json::parse(m.toJson().dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    auto other = m;
    // Equality has to take in the optional fields as well; a change in thinking alone makes two
    // messages differ.
    other.thinking = "other";
    EXPECT_NE(other, m);
}

TEST(ChatMessageRecord, TrailIsTheStepsOrStepsMadeFromTheOlderToolLines) {
    auto m = *VelmorChatMessage::fromJson(message());
    m.steps = std::vector<VelmorChatStep>{};
    EXPECT_TRUE(m.trail().empty());  // present but empty wins over the tool lines
    // With the steps absent, not merely empty, trail() falls back to the tool lines.
    m.steps.reset();

    // An older line is cut at its first space: the part before is the tool, the rest, trimmed, is
    // the text. "Grep   needle  " gives Grep and needle. Read keeps the whole line as its text,
    // and a bare name serves as its own text. A Skill line also fills skill, with an empty string
    // when no name follows, while other tools leave it unset.
    struct Case {
        std::string line, tool, text;
        std::optional<std::string> skill;
        K kind;
    } cases[] = {
        {"Read /tmp/a.txt", "Read", "Read /tmp/a.txt", std::nullopt, K::Read},
        {"Bash", "Bash", "Bash", std::nullopt, K::Run},
        {"Skill pdf", "Skill", "pdf", "pdf", K::Skill},
        {"Skill", "Skill", "Skill", "", K::Skill},
        {"Grep   needle  ", "Grep", "needle", std::nullopt, K::Search},
        {" lead", "", "lead", std::nullopt, K::Other},
        {"Grep\tx", "Grep\tx", "Grep\tx", std::nullopt, K::Other},    // a tab does not end the name
        {"Bash \u2003ls\u00A0", "Bash", "ls", std::nullopt, K::Run},  // other space separators trim
    };
    for (const auto& c : cases) {
        // The line under test goes second, so its id is "old-1": ids count positions from zero.
        m.tools = {"Bash", c.line};
        const auto trail = m.trail();
        ASSERT_EQ(trail.size(), 2u);
        const auto& s = trail[1];
        EXPECT_EQ(s.id, "old-1");
        EXPECT_EQ(s.tool, c.tool) << c.line;
        EXPECT_EQ(s.text, c.text) << c.line;
        // The detail keeps the line untrimmed, so nothing of the stored text is lost.
        EXPECT_EQ(s.detail, c.line);
        EXPECT_EQ(s.skill, c.skill) << c.line;
        EXPECT_EQ(s.kind, c.kind) << c.line;
        // An older line has no times of its own, so the step starts and ends at the message's date
        // and does not pass for a running one.
        EXPECT_EQ(s.started, m.date);
        EXPECT_EQ(s.ended, m.date);
        EXPECT_FALSE(s.failed);
    }
}

TEST(ToolStep, KindsByNameAndByText) {
    struct Case {
        const char* name;
        K kind;
    } cases[] = {{"Read", K::Read},         {"LS", K::Read},        {"NotebookRead", K::Read},
                 {"Edit", K::Edit},         {"MultiEdit", K::Edit}, {"Write", K::Edit},
                 {"NotebookEdit", K::Edit}, {"Bash", K::Run},       {"BashOutput", K::Run},
                 {"KillShell", K::Run},     {"KillBash", K::Run},   {"Monitor", K::Run},
                 {"Glob", K::Search},       {"Grep", K::Search},    {"ToolSearch", K::Search},
                 {"WebSearch", K::Web},     {"WebFetch", K::Web},   {"Skill", K::Skill},
                 {"read", K::Other},        {"Task", K::Other},     {"TodoWrite", K::Other},
                 {"mcp__x__y", K::Other},   {"", K::Other}};
    // Names match exactly, case included, and an unknown or empty name falls to Other instead of
    // failing.
    for (const auto& c : cases) EXPECT_EQ(toolKindOf(c.name), c.kind) << c.name;

    for (auto kind : kAllToolKinds) EXPECT_EQ(toolKindFromText(toolKindText(kind)), kind);
    // Unlike a tool name, an unknown kind word gives no value at all, which lets the step reader
    // refuse it.
    EXPECT_FALSE(toolKindFromText("READ"));
    EXPECT_FALSE(toolKindFromText(""));
    EXPECT_STREQ(toolKindColour(K::Run), "#F5A524");
}

TEST(ToolStep, JsonRequiresItsKeysAndKnownKinds) {
    auto s = VelmorChatStep::fromJson(step());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->skill);
    EXPECT_FALSE(s->ended);
    EXPECT_TRUE(s->running());
    EXPECT_EQ(s->toJson().dump(),
              R"({"id":"toolu_1","tool":"Bash","kind":"run","text":"Run a command","detail":"ls",)"
              R"("started":800000000.0,"failed":false})");
    for (const char* key : {"id", "tool", "kind", "text", "detail", "started", "failed"}) {
        auto j = step();
        j.erase(key);
        EXPECT_FALSE(VelmorChatStep::fromJson(j)) << key;
    }
    // A stored kind that is not known makes the step unreadable; it is not turned into Other.
    for (const char* kind : {"Run", "command", ""}) {
        auto j = step();
        j["kind"] = kind;
        EXPECT_FALSE(VelmorChatStep::fromJson(j)) << kind;
    }
    auto j = step();
    // An end may be missing, but one that is present must be a number.
    j["ended"] = "soon";
    EXPECT_FALSE(VelmorChatStep::fromJson(j));
}

// Sets the fields that matter to the fold line and leaves the rest at their defaults.
VelmorChatStep stepOf(K kind, bool failed = false, std::optional<std::string> skill = std::nullopt) {
    VelmorChatStep s;
    s.kind = kind;
    s.failed = failed;
    s.skill = std::move(skill);
    return s;
}

TEST(ToolStep, FoldLineCountsKindsInAFixedOrder) {
    // The parts follow a set order, not the order of the steps: Run then Search still gives
    // "Searched 1 time · ran 1 command". A failed step counts twice, under its kind and as failed,
    // so three good reads and one failed make "Read 4 files" and "1 failed". A skill name appears
    // once however often it was used, and skills with no name or an empty one become "a skill".
    struct Case {
        std::vector<VelmorChatStep> steps;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{stepOf(K::Other, true)}, "1 other step · 1 failed"},
        {{stepOf(K::Read), stepOf(K::Read), stepOf(K::Read), stepOf(K::Run), stepOf(K::Run),
          stepOf(K::Skill, false, "pdf"), stepOf(K::Skill), stepOf(K::Read, true)},
         "Read 4 files · ran 2 commands · used pdf, a skill · 1 failed"},
        {{stepOf(K::Run), stepOf(K::Search)}, "Searched 1 time · ran 1 command"},
        {{stepOf(K::Skill, false, "pdf"), stepOf(K::Skill, false, "pdf"), stepOf(K::Skill, false, "")},
         "Used pdf, a skill"},
        {{stepOf(K::Edit), stepOf(K::Web), stepOf(K::Web), stepOf(K::Other), stepOf(K::Other)},
         "Edited 1 file · used the web 2 times · 2 other steps"},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorChatStep::foldLine(c.steps), c.line);
}

TEST(ToolStep, DurationTexts) {
    // The form is picked before rounding. 9.96 is under ten, so it keeps one decimal and shows
    // "10.0 s"; 59.6 is under sixty, so it shows "60 s" and not "1m 00s". Negative times count as
    // zero, and minutes do not roll over into hours: 3700 is 61 minutes and 40 seconds.
    struct Case {
        double s;
        const char* text;
    } cases[] = {{0, "0.0 s"},   {-3, "0.0 s"},  {9.5, "9.5 s"}, {9.96, "10.0 s"}, {10, "10 s"},
                 {41.5, "42 s"}, {59.6, "60 s"}, {60, "1m 00s"}, {65, "1m 05s"},   {3700, "61m 40s"}};
    for (const auto& c : cases) EXPECT_EQ(VelmorChatStep::format(c.s), c.text) << c.s;
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

TEST(Dash, TheAIsWordsLoseTheirDashes) {
    // Hyphens stay. An en dash between numbers becomes "to", a dash that opens a line goes with
    // its space, and one before a full stop just disappears. Between words it becomes a comma and
    // a space, with the spaces around it taken up so that none is doubled.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"No dashes - here.", "No dashes - here."},
        {"Pages 3–5 and 10 – 12.", "Pages 3 to 5 and 10 to 12."},
        {"— A list item\n  – another", "A list item\nanother"},
        {"It works — mostly.", "It works, mostly."},
        {"Done —.", "Done."},
        {"word—word", "word, word"},
        {"Year 2020—2021", "Year 2020, 2021"},  // only the en dash makes a range
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorDash::undashed(c.in), c.out) << c.in;
    // A reply of nothing but dashes shows no dash at all.
    const auto only = VelmorDash::undashed("———\n– –");
    // What is left over is not fixed here, just that neither the em dash nor the en dash survives.
    EXPECT_EQ(only.find("\u2014"), std::string::npos);
    EXPECT_EQ(only.find("\u2013"), std::string::npos);
}

}  // namespace
}  // namespace velmor
