// The get-to-know-you draft: reading the file the runner writes, the strike words, the two runs
// and the states between them.
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/setup/GuardedText.h"
#include "tests/app/setup/SetupFixture.h"

namespace velmor::test {
namespace {

TEST(KnowDraft, ReadsNumberedLinesUnderTheirHeadings) {
    const std::string text =
        "0. before any heading (from notes)\r\n"
        "## Who you are\r\n"
        "1. Ana, a nurse (from sessions)\r\n"
        "2. Writes Go   (from repos)  \r\n"
        "3. likes (from a) talk (from github)\n"
        "4. no source at all\n"
        "5. bad (from x) tail\n"
        "6. nested (from a (b)) \n"
        "99999999999. too big (from x)\n"
        "\r"
        "## How you work\r"
        "7. mornings (from codex)";
    const std::vector<KnowLine> want = {
        {0, "", "before any heading", "notes", false},
        {1, "Who you are", "Ana, a nurse", "sessions", false},
        {2, "Who you are", "Writes Go", "repos", false},
        {3, "Who you are", "likes (from a) talk", "github", false},
        {7, "How you work", "mornings", "codex", false},
    };
    EXPECT_EQ(KnowDraft::parse(text), want);
    EXPECT_TRUE(KnowDraft::parse("").empty());
}

// The draft is the AI's: a line of a mebibyte reads like a short one, without running out of stack.
TEST(KnowDraft, LinesOfAMebibyteReadLikeShortOnes) {
    const std::size_t big = 1u << 20;
    const std::string a(big, 'a');
    const std::string blanks(big, ' ');
    struct Case {
        std::string line;
        std::optional<KnowLine> want;
    };
    // The long part moves from the text to the blanks, the source, the brackets and the number. A
    // million open brackets, or a long text whose source never comes, would exhaust the stack of a
    // matcher that recurses once per character.
    const Case cases[] = {
        {"1. " + a + " (from sessions)", KnowLine{1, "", a, "sessions", false}},
        {"2. text" + blanks + "(from repos)" + blanks, KnowLine{2, "", "text", "repos", false}},
        {"3. x (from " + a + ")", KnowLine{3, "", "x", a, false}},
        {"4. " + std::string(big, '(') + " (from y)", KnowLine{4, "", std::string(big, '('), "y", false}},
        {"5. " + a, std::nullopt},
        {std::string(big, '7') + ". too big (from x)", std::nullopt},
        {"6. " + a + ")", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto lines = KnowDraft::parse("## \n" + c.line + "\n");
        if (!c.want) {
            EXPECT_TRUE(lines.empty()) << c.line.substr(0, 20);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.line.substr(0, 20);
        EXPECT_EQ(lines[0].n, c.want->n);
        EXPECT_EQ(lines[0].text, c.want->text) << c.line.substr(0, 20);
        EXPECT_EQ(lines[0].from, c.want->from) << c.line.substr(0, 20);
    }
}

TEST(KnowDraft, WordsNameTheStruckLinesInListOrder) {
    // The numbers 7, 2, 5 match neither their positions nor sorted order, so “strike: 7, 2” shows
    // that the words use each line's own number and keep the order of the list.
    std::vector<KnowLine> lines = {
        {7, "", "a", "x", false}, {2, "", "b", "x", false}, {5, "", "c", "x", false}};
    EXPECT_EQ(KnowDraft::words(lines), "keep all");
    lines[0].struck = true;
    lines[1].struck = true;
    EXPECT_EQ(KnowDraft::words(lines), "strike: 7, 2");
}

class KnowStepTest : public SetupFixture {
protected:
    // The base SetUp() runs first, then chosen is set to top. draftPath() needs that: it
    // dereferences chosen, which is undefined while chosen is empty.
    void SetUp() override {
        SetupFixture::SetUp();
        chosen = top;
    }
    std::string draftPath() const { return *chosen + "/data/.summary/know/draft.md"; }
};

TEST_F(KnowStepTest, SourcesComeFromTheKeptGrantsWithUnsavedOnesOn) {
    // sessions is a real false and stays off. codex holds a string, not a bool, and repos and
    // github are absent; all three read as on.
    grants["know_sources"] = {{"sessions", false}, {"codex", "no"}};
    auto& s = make();
    s.go(SetupStep::Know);
    const std::map<std::string, bool> want = {
        {"sessions", false}, {"codex", true}, {"repos", true}, {"github", true}};
    EXPECT_EQ(s.knowSources(), want);
    s.setKnowSource("github", false);
    EXPECT_EQ(grants["know_sources"]["github"], false);
    EXPECT_EQ(config["know_sources"]["github"], false);
    EXPECT_EQ(directs, std::vector<bool>{false});
    // From here the config write is refused. The switch still changes in grants and in what
    // knowSources() returns, and the line on screen joins kSwitchLag with the reason.
    configRefusal = "no";
    s.setKnowSource("repos", false);
    EXPECT_EQ(s.youLine(), std::string(VelmorConfig::kSwitchLag) + "no");
    EXPECT_FALSE(s.knowSources().at("repos"));
    EXPECT_EQ(grants["know_sources"]["repos"], false) << "the kept switch changes even when the file lags";
}

TEST_F(KnowStepTest, EnteringTheStepBringsBackAWaitingDraftOnlyWhenIdle) {
    write(draftPath(), "## A\n1. one (from x)\n");
    auto& s = make();
    s.go(SetupStep::Know);
    EXPECT_EQ(s.know().kind, KnowState::Kind::Ready);
    ASSERT_EQ(s.knowLines().size(), 1u);
    // The old draft file is still on disk during the new run. Reading it again on re-entry would
    // turn Drafting into Ready and offer old lines while the runner works.
    s.draftKnow();
    s.go(SetupStep::Know);
    EXPECT_EQ(s.know().kind, KnowState::Kind::Drafting);
}

// Setup opens on the stored step at every launch: a draft of one long line, as large as the
// reader takes, comes back as a draft to strike, not a crash at each start.
TEST_F(KnowStepTest, ADraftOfOneLongLineComesBackAtLaunch) {
    const std::string head = "## Who you are\n1. ";
    const std::string tail = " (from sessions)\n";
    // head is 18 bytes and tail is 17, so kMaxBytes - 35 letters make the file exactly kMaxBytes
    // long.
    write(draftPath(), head + std::string(GuardedText::kMaxBytes - head.size() - tail.size(), 'a') + tail);
    settings->setValue(VelmorSetup::kStepKey, "know");
    auto& s = make();
    s.open();
    EXPECT_EQ(s.step(), SetupStep::Know);
    EXPECT_EQ(s.know().kind, KnowState::Kind::Ready);
    ASSERT_EQ(s.knowLines().size(), 1u);
    EXPECT_EQ(s.knowLines()[0].from, "sessions");
}

TEST_F(KnowStepTest, ADraftThenAWriteWithStrikes) {
    auto& s = make();
    s.go(SetupStep::Know);
    s.draftKnow();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"skill", "get-to-know-you"}));
    EXPECT_FALSE(runs[0].input);
    s.draftKnow();
    EXPECT_EQ(runs.size(), 1u) << "a draft run blocks another";
    // The draft has to be on disk before the run ends: a clean exit makes setup read it, and with
    // no file there the run counts as failed.
    write(draftPath(), "## A\n1. one (from x)\n2. two (from x)\n3. three (from y)\n");
    clock += 42.4;
    runs[0].end(0, {R"({"text": "Drafted."})"});
    EXPECT_EQ(s.know().kind, KnowState::Kind::Ready);
    EXPECT_EQ(logs.back(), "Velmor setup: get-to-know-you draft done in 42 s: Drafted.");
    EXPECT_EQ(storeReloads, 1);
    // setStruck() takes a position in the list, not the printed number: position 1 is the line
    // numbered 2, so the second run gets “strike: 2” as its input.
    s.setStruck(1, true);
    s.writeKnow();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"skill", "get-to-know-you", "--words"}));
    EXPECT_EQ(runs[1].input, "strike: 2");
    EXPECT_EQ(s.know().kind, KnowState::Kind::Writing);
    runs[1].end(0, {R"({"text": "Kept 2 lines."})"});
    EXPECT_EQ(s.know(), (KnowState{KnowState::Kind::Written, "Kept 2 lines."}));
    EXPECT_EQ(s.step(), SetupStep::Today);
}

TEST_F(KnowStepTest, FailedRunsSayWhy) {
    auto& s = make();
    s.draftKnow();
    // Exit 0 alone is no success: when no draft file is there, the runner's own text is given as
    // the reason.
    runs[0].end(0, {R"({"text": "Nothing to read."})"});
    EXPECT_EQ(s.know(), (KnowState{KnowState::Kind::Failed, "No draft was written: Nothing to read."}));
    s.draftKnow();
    runs[1].end(3, {"velmor-runner: REFUSED the budget is used up"});
    EXPECT_EQ(s.know().kind, KnowState::Kind::Failed);
    EXPECT_EQ(s.know().text.rfind("Refused: ", 0), 0u) << s.know().text;
    s.draftKnow();
    runs[2].end(143);
    EXPECT_EQ(s.know(), (KnowState{KnowState::Kind::Failed, "Stopped."}));
    s.writeKnow();
    EXPECT_EQ(runs.size(), 3u) << "writing needs a ready draft";
    installed = false;
    s.draftKnow();
    EXPECT_EQ(s.know(), (KnowState{KnowState::Kind::Failed, VelmorSetup::kNoHelper}));
}

TEST_F(KnowStepTest, ADraftReachedThroughALinkIsNotRead) {
    const std::string other = root + "/elsewhere.md";
    write(other, "1. planted (from x)\n");
    std::filesystem::create_directories(std::filesystem::path(draftPath()).parent_path());
    std::filesystem::create_symlink(other, draftPath());
    auto& s = make();
    s.go(SetupStep::Know);
    // The target holds a line that would parse, so Idle and an empty list come from the link being
    // turned down, not from a bad draft.
    EXPECT_EQ(s.know().kind, KnowState::Kind::Idle);
    EXPECT_TRUE(s.knowLines().empty());
}

}  // namespace
}  // namespace velmor::test
