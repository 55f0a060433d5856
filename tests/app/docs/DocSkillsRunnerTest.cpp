// The document actions through the shipped runner and engine: the words go in on standard input
// exactly as typed, and what the runner writes reads back through the app's own box rules.
// Claude Code is stood in for by a script that answers like its headless stream.
#include <gtest/gtest.h>
#include <QDate>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "Velmor/core/FakeClock.h"
#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docs/VelmorDocAction.h"
#include "Velmor/docs/VelmorFrontMatter.h"
#include "tests/app/runner/ShippedRunnerFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Verb = VelmorActions::Verb;

using test::readAll;

// The local date as yyyy-MM-dd, moved by plusDays. Dates in these tests are built from the real
// day because the runner works by the real calendar, not by the fake clock.
std::string today(int plusDays = 0) {
    return QDate::currentDate().addDays(plusDays).toString(Qt::ISODate).toStdString();
}

// Joins VelmorActions to the real runner over a data folder on disk. A test writes a document,
// sends a verb through send(), then reads the result from the file again with box() or front(), so
// what the runner wrote is checked by the same code that decides what the app shows.
class DocSkills : public test::ShippedRunner {
protected:
    void SetUp() override {
        test::ShippedRunner::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would go on with a half-made fixture.
        if (HasFatalFailure()) return;
        fs::create_directories(data + "/reports");
        fs::create_directories(data + "/decisions");
        VelmorActions::Deps ad;
        // The lambda holds the fixture rather than the runner and looks the runner up on each
        // call. The words travel as the input argument, apart from args.
        ad.run = [this](const std::vector<std::string>& args, const std::string& input,
                        RunnerLineCallback onLine, RunnerDoneCallback onDone,
                        std::shared_ptr<VelmorRunHandle> handle) {
            return runner->run(args, input, std::nullopt, false, std::move(onLine), std::move(onDone),
                               std::move(handle));
        };
        ad.clock = &clock;
        ad.log = [](const std::string&) {};
        actions = std::make_unique<VelmorActions>(std::move(ad));
    }
    // Sends and waits until the record for the verb's key has left Working, then returns a copy of
    // it. A refused send or a run that does not end in time fails the test without stopping it, so
    // callers still check the state they get back.
    VelmorActions::Run send(Verb verb, const std::optional<std::string>& id, const std::string& words) {
        EXPECT_TRUE(actions->send(verb, id, words));
        const std::string key = VelmorActions::key(verb, id);
        EXPECT_TRUE(::velmor::test::waitFor(
            [&] {
                return actions->run(key) && actions->run(key)->state != VelmorActions::Run::State::Working;
            },
            60000));
        return actions->run(key).value_or(VelmorActions::Run{});
    }
    // Reads the file anew on each call, so a box taken before a run does not change with it and
    // has to be fetched again.
    std::optional<VelmorDocAction> box(const std::string& relative) {
        return VelmorDocAction::of(relative, readAll(data + "/" + relative), today());
    }
    // nullopt covers both a file without front matter and a key that is not in it.
    std::optional<std::string> front(const std::string& relative, const std::string& key) {
        const auto fm = VelmorFrontMatter::read(readAll(data + "/" + relative));
        return fm ? fm->value(key) : std::nullopt;
    }
    // frontMatter has to end with its own line break, because the closing --- is written straight
    // after it.
    void decision(const std::string& name, const std::string& frontMatter) {
        std::ofstream(data + "/decisions/" + name) << "---\n"
                                                   << frontMatter << "---\n\n# Keep the cache\n\nWhy.\n";
    }

    // Declared before actions, which keeps a pointer to it: members are destroyed in reverse
    // order, so the clock outlives its user. No test here advances it, so the waits in send() are
    // what bound a run.
    FakeClock clock;
    std::unique_ptr<VelmorActions> actions;
};

TEST_F(DocSkills, ReadBackFillsTheSectionWithTheWordsAsTyped) {
    // The section waits empty before the next heading; the file's own line ends stay.
    std::ofstream(data + "/reports/0042-login.md")
        << "# Login check\r\n\r\nAll fine.\r\n\r\n## Read-back\r\n\r\n"
           "## Next\r\nmore\r\n";
    // The blank line, quotes, $HOME, backticks and characters beyond ASCII would come back changed
    // if the words passed through a shell or were re-encoded on the way.
    const std::string words =
        "Read it twice.\n\nThe numbers \xE2\x80\x94 fine, \"quoted\" $HOME `x` \xE2\x9C\x93";
    VelmorActions::Run run = send(Verb::Readback, "0042", words);
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    EXPECT_EQ(run.line, "Read back.");
    const auto after = box("reports/0042-login.md");
    ASSERT_TRUE(after);
    // The file keeps its \r\n, yet the words compare equal with plain \n, since reading the
    // section turns its line ends back.
    EXPECT_EQ(after->words, words);
    const std::string text = readAll(data + "/reports/0042-login.md");
    EXPECT_NE(text.find("## Next\r\nmore\r\n"), std::string::npos);
    // In a file with \r\n ends a blank line reads \r\n\r\n, so two \n side by side can come only
    // from lines written without \r. The words hold a blank line themselves, which makes them the
    // likely source.
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "a bare line end crept in";

    // Filled once: a second read-back is refused and the words stay.
    run = send(Verb::Readback, "0042", "other words");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Failed);
    EXPECT_NE(run.line.find("read back already"), std::string::npos) << run.line;
    EXPECT_EQ(box("reports/0042-login.md")->words, words);

    // Without a section one is added at the end; a line that would read as a heading cannot end it.
    std::ofstream(data + "/reports/0043-deploy.md") << "# Deploy\n\nDone.\n";
    // The words carry a line that looks like a top heading. Had it been written as one, the
    // section would end there and the "ok" after it would be missing from what box() reads.
    run = send(Verb::Readback, "0043", "Fine.\n# not mine\nok");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    const auto added = box("reports/0043-deploy.md");
    ASSERT_TRUE(added && added->words);
    EXPECT_NE(added->words->find("ok"), std::string::npos);
}

TEST_F(DocSkills, DecisionsMoveThroughTheirStates) {
    decision("0007-cache.md", "status: proposed\ntitle: cache\n");
    ASSERT_EQ(box("decisions/0007-cache.md")->kind, VelmorDocAction::Kind::Decide);
    VelmorActions::Run run = send(Verb::Accept, "0007", "Yes, keep it.");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    auto after = box("decisions/0007-cache.md");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->kind, VelmorDocAction::Kind::Revisit);
    // Accepting sets a revisit date three days ahead. That lies within the seven days in which a
    // revisit box shows, so the document goes straight from one box to the next.
    EXPECT_EQ(after->days, 3);
    EXPECT_EQ(front("decisions/0007-cache.md", "title"), "cache");
    EXPECT_NE(readAll(data + "/decisions/0007-cache.md").find("Yes, keep it."), std::string::npos);

    // Answered already: a second accept is refused and changes nothing.
    const std::string accepted = readAll(data + "/decisions/0007-cache.md");
    run = send(Verb::Reject, "0007", "No.");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Failed);
    // The whole file is compared, so a refusal that still touched the front matter or added the
    // words would show.
    EXPECT_EQ(readAll(data + "/decisions/0007-cache.md"), accepted);

    // Still right, with no words: the next review moves on by the same gap.
    decision("0008-queue.md", "status: accepted\nrevisit: " + today(1) + "\ndecided: " + today(-9) + "\n");
    // From decided, nine days ago, to revisit, tomorrow, is a gap of ten days. The next review is
    // ten days from today, not eleven as it would be if counted from the old revisit date.
    run = send(Verb::StillRight, "0008", "");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    EXPECT_EQ(front("decisions/0008-queue.md", "revisit"), today(10));
    EXPECT_EQ(front("decisions/0008-queue.md", "status"), "accepted");

    decision("0009-fonts.md", "status: proposed\n");
    run = send(Verb::Reject, "0009", "Not now.");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    EXPECT_EQ(front("decisions/0009-fonts.md", "status"), "rejected");
    // A rejected decision asks nothing more of the person, so it has no box, unlike an accepted
    // one.
    EXPECT_FALSE(box("decisions/0009-fonts.md"));
}

TEST_F(DocSkills, ChangeItDraftsANewDecisionThatWaits) {
    decision("0011-cache.md", "status: accepted\nrevisit: " + today(2) + "\n");
    // The backslashes are doubled so that the reply carries the two characters \n and not a real
    // line break. Its heading matters below, as the new file is named after it.
    claude("# Drop the cache\\n\\nIt costs more than it saves.");
    VelmorActions::Run run = send(Verb::ChangeIt, "0011", "The cache keeps going stale.");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    // The draft takes the number after 0011, the highest one in the folder, and the line shown to
    // the person names it.
    EXPECT_NE(run.line.find("0012"), std::string::npos) << run.line;
    EXPECT_NE(readAll(root + "/prompt.txt").find("The cache keeps going stale."), std::string::npos);
    // The person's words reach Claude Code on standard input, never on its command line.
    EXPECT_EQ(readAll(root + "/args.txt").find("The cache keeps going stale."), std::string::npos);
    // The old decision is closed as changed and loses its box, while the draft starts as proposed
    // and points back through replaces. The person is left with one open question, not two.
    EXPECT_EQ(front("decisions/0011-cache.md", "status"), "changed");
    EXPECT_FALSE(box("decisions/0011-cache.md"));
    const auto drafted = box("decisions/0012-drop-the-cache.md");
    ASSERT_TRUE(drafted);
    EXPECT_EQ(drafted->kind, VelmorDocAction::Kind::Decide);
    EXPECT_EQ(front("decisions/0012-drop-the-cache.md", "replaces"), "0011");
}

TEST_F(DocSkills, CapturesGoToIdeasOrWhereTheAiSays) {
    VelmorActions::Run run = send(Verb::Idea, std::nullopt, "A dark mode for the island");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    ASSERT_TRUE(fs::is_directory(data + "/ideas"));
    // Each idea in a folder of its own, where its workup and verdict join it.
    int ideas = 0;
    // The folder's name is not pinned, so the loop counts the entries and checks what is in them.
    // The idea was sent without a line end and idea.md has one added.
    for (const auto& e : fs::directory_iterator(data + "/ideas")) {
        ++ideas;
        EXPECT_TRUE(e.is_directory()) << e.path();
        EXPECT_EQ(readAll(e.path().string() + "/idea.md"), "A dark mode for the island\n");
    }
    EXPECT_EQ(ideas, 1);

    // The word after HOME: picks the folder, which is made if needed, and comes back in the line
    // the person sees.
    claude("HOME: recipes");
    run = send(Verb::File, std::nullopt, "Soup: leeks, potatoes");
    EXPECT_EQ(run.state, VelmorActions::Run::State::Done) << run.line;
    EXPECT_EQ(run.line, "Filed under recipes.");
    ASSERT_TRUE(fs::is_directory(data + "/recipes"));
    EXPECT_FALSE(fs::is_empty(data + "/recipes"));
}

// Ids and answers the app itself would never send still stop at the runner before naming a file.
TEST_F(DocSkills, RunnerRefusesWhatCannotNameADecision) {
    // A proposed 0007 exists, so accepting it would work if the arguments were good; each refusal
    // below then comes from the one thing wrong with its case.
    decision("0007-cache.md", "status: proposed\n");
    fs::create_directories(data + "/decisions/sub");
    decision("sub/0020-deep.md", "status: proposed\n");
    const std::string before = readAll(data + "/decisions/0007-cache.md");
    // Besides malformed ids there are well-formed requests that find no target: 0020 lies in a
    // subfolder, 0007 is still proposed and so cannot be revisited, and there is no report 0007 to
    // read back. One case lacks --words although words arrive on standard input.
    const std::vector<std::vector<std::string>> cases = {
        {"skill", "accept", "--for", "../0007", "--as", "accept", "--words"},
        {"skill", "accept", "--for", "\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA7", "--as", "accept", "--words"},
        {"skill", "accept", "--for", "0007 ", "--as", "accept", "--words"},
        {"skill", "accept", "--for", "0007", "--as", "maybe", "--words"},
        {"skill", "accept", "--for", "0007", "--as", "accept"},
        {"skill", "accept", "--for", "0020", "--as", "accept", "--words"},
        {"skill", "revisit", "--for", "0007", "--as", "still-right", "--words"},
        {"skill", "read-back", "--for", "0007a", "--words"},
        {"skill", "read-back", "--for", "0007", "--words"},
    };
    // These calls go to the runner directly, since VelmorActions::arguments would turn several of
    // them away before a run could start.
    for (const auto& args : cases) {
        auto c = test::collector();
        ASSERT_TRUE(runner->run(args, std::string("words"), std::nullopt, false, test::onLineOf(c),
                                test::onDoneOf(c)));
        ASSERT_TRUE(test::waitForEnd(c, 30000));
        // Status 3 together with a REFUSED line tells a refusal from a run that began and then
        // broke.
        EXPECT_EQ(c->ending->status, 3) << args[3];
        EXPECT_TRUE(c->ending->line("REFUSED")) << args[3];
    }
    EXPECT_EQ(readAll(data + "/decisions/0007-cache.md"), before);
    EXPECT_EQ(front("decisions/sub/0020-deep.md", "status"), "proposed");
}

}  // namespace
}  // namespace velmor
