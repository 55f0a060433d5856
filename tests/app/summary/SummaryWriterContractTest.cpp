// The shipped runner's "summary" verb over a small data folder: what the engine's summary writer
// leaves in .summary must read back through the application's own decoders, date-times included,
// and nothing outside the folder or hidden in it may reach the file entries.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "Velmor/libraryview/VelmorIdea.h"
#include "Velmor/summary/VelmorForYou.h"
#include "Velmor/summary/VelmorSummary.h"
#include "Velmor/summary/VelmorToday.h"
#include "VelmorBuildPaths.h"
#include "tests/app/runner/RunnerTestSupport.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so a missing summary shows up in the
// caller's check of the decoded record.
std::string summaryWriterContractReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The parent folders are made first because ofstream does not create them. The stream is a
// temporary, so the file is written out and closed before the next statement runs.
void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// The shipped runner's summary verb on `folder`, with the folders the person granted when given.
void summarize(const std::string& root, const std::string& folder,
               const std::optional<nlohmann::json>& grants = std::nullopt) {
    // The scripts go under the test's own temporary root, while the resources come from the source
    // tree and the sweep program from the build folder. The checks here are ASSERTs, which only
    // leave this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    VelmorRunnerFiles::Locations l;
    l.scriptsFolder = root + "/scripts";
    l.resourcesFolder = std::string(VELMOR_SOURCE_DIR) + "/resources";
    l.sweepProgram = std::string(VELMOR_BIN_DIR) + "/velmor-sweep";
    VelmorRunnerFiles files(l);
    // nullopt means the helper was installed; a value is the reason it was not.
    ASSERT_EQ(files.installHelper(), std::nullopt);
    VelmorRunner::Deps d;
    // The runner keeps this pointer and the lambdas that refer to the parameters. That holds
    // because the runner is declared after the files and ends with this function.
    d.files = &files;
    d.currentRoute = [] { return VelmorRoute::ClaudeLogin; };
    d.folderTop = [&] { return std::optional<std::string>(folder); };
    // The granted folders travel as one command-line argument holding JSON text. Without grants
    // the hook stays unset.
    if (grants) d.grantFlags = [&] { return std::vector<std::string>{"--grants", grants->dump()}; };
    d.log = [](const std::string&) {};
    VelmorRunner runner(d);
    auto c = test::collector();
    // A true result says only that the run began. How it ended comes later through the collector,
    // so the wait must succeed before the status is read.
    ASSERT_TRUE(
        runner.run({"summary"}, std::nullopt, std::nullopt, false, test::onLineOf(c), test::onDoneOf(c)));
    ASSERT_TRUE(test::waitForEnd(c, 30000));
    ASSERT_EQ(c->ending->status, 0) << c->ending->errorText;
}

TEST(SummaryWriter, WritesFilesTheAppReads) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string folder = root + "/Velmor";
    const std::string data = folder + "/data";
    put(data + "/projects/bakery.md",
        "---\ntitle: Bakery website\ndate: 2026-03-05\nstate: Menu live\nnext: Fix the form\nwhose: "
        "you\n---\nText.\n");
    // This one report feeds three later checks: status waiting makes it a to-do and a need, and
    // its arrival is the single recent event.
    put(data + "/reports/2026-03-05-form.md",
        "---\ntitle: The form sends to the old address\nproject: bakery\nstatus: waiting\n---\nOne line "
        "fixes it.\n");
    put(data + "/decisions/2026-03-02-stall.md",
        "---\ntitle: Keep the stall?\nstatus: proposed\nrevisit: 2026-03-09\n---\n");
    // The title holds an em dash written as UTF-8 bytes, which must pass through the writer and
    // the decoder unchanged.
    put(data + "/ledger/2026-03.md",
        "# March \xE2\x80\x94 the bakery ships\n\n## Shipped\n- Menu **live** (for bakery)\n- Order "
        "form\n\n## Reviewed\n"
        "- Ana's change\n");
    put(data + "/ideas/tea/idea.md", "---\ntitle: 'Idea: tea stall'\ndate: 2026-03-01\n---\nLoose tea.\n");
    put(data + "/briefs/t-1.md", "---\ntitle: A second oven\n---\n");
    // The space keeps this name from being a task id, so only t-1 may appear among the tasks.
    put(data + "/briefs/bad id.md", "# not a task id\n");
    put(data + "/life/home.md", "---\ndomain: home\n---\n# Move in March\n\nBoxes ordered.\n");
    put(data + "/.hidden/secret.md", "# hidden\n");
    put(root + "/outside.md", "# outside\n");
    // The link lies inside the data folder but points outside it, so a walk that followed links
    // would list it.
    fs::create_symlink(root + "/outside.md", data + "/reports/leak.md");

    ASSERT_NO_FATAL_FAILURE(summarize(root, folder));

    const auto summary = VelmorSummary::decode(summaryWriterContractReadAll(data + "/.summary/summary.json"));
    ASSERT_TRUE(summary);
    ASSERT_TRUE(summary->generatedAt);
    // The time of writing differs on each run, so the test checks only that it parses as a
    // date-time.
    EXPECT_TRUE(VelmorToday::internetTime(*summary->generatedAt));
    // The proposed decision does not count here: the to-do list holds the waiting report alone.
    ASSERT_EQ(summary->todo().size(), 1u);
    EXPECT_EQ(summary->todo()[0].text, "The form sends to the old address");
    ASSERT_TRUE(summary->recent);
    ASSERT_EQ(summary->recent->size(), 1u);
    EXPECT_EQ(summary->recent->front().kind, "report-landed");
    ASSERT_TRUE(summary->recent->front().at);
    EXPECT_TRUE(VelmorToday::internetTime(*summary->recent->front().at));
    ASSERT_TRUE(summary->tasks);
    ASSERT_EQ(summary->tasks->size(), 1u);
    EXPECT_EQ(summary->tasks->front().id, "t-1");

    const auto forYou = VelmorForYou::decode(summaryWriterContractReadAll(data + "/.summary/for-you.json"));
    ASSERT_TRUE(forYou);
    ASSERT_EQ(forYou->projects.size(), 1u);
    const auto& bakery = forYou->projects[0];
    // The key is the file name without its extension, and the path is relative to the data folder.
    EXPECT_EQ(bakery.key, "bakery");
    EXPECT_EQ(bakery.title, "Bakery website");
    EXPECT_EQ(bakery.path, "projects/bakery.md");
    // This equals the date written in the page, not the day the test created the file.
    EXPECT_EQ(bakery.lastTouched, "2026-03-05");
    ASSERT_TRUE(bakery.card);
    EXPECT_EQ(bakery.card->whose, "you");
    EXPECT_EQ(bakery.card->next, "Fix the form");

    ASSERT_EQ(forYou->ledger.size(), 1u);
    const auto& march = forYou->ledger[0];
    EXPECT_EQ(march.month, "2026-03");
    EXPECT_EQ(march.path, "ledger/2026-03.md");
    EXPECT_EQ(march.title, "March \xE2\x80\x94 the bakery ships");
    // Two bullets under Shipped and one under Reviewed make three rows, each carrying its heading
    // as the group.
    ASSERT_EQ(march.rows.size(), 3u);
    // The ending "(for bakery)" is cut from the text and becomes forWhom, while the bold marks
    // stay in.
    EXPECT_EQ(march.rows[0].what, "Menu **live**");
    EXPECT_EQ(march.rows[0].forWhom, "bakery");
    EXPECT_EQ(march.rows[0].group, "Shipped");
    EXPECT_EQ(march.rows[2].group, "Reviewed");

    ASSERT_EQ(forYou->needs.size(), 1u);
    EXPECT_EQ(forYou->needs[0].source, "report");
    EXPECT_EQ(forYou->needs[0].project, "bakery");
    ASSERT_EQ(forYou->decisions.size(), 1u);
    // The number of days depends on the day the test runs, so only its presence is checked.
    // needsUser() is true on any day because the status is proposed.
    EXPECT_TRUE(forYou->decisions[0].daysToRevisit.has_value());
    EXPECT_TRUE(forYou->decisions[0].needsUser());
    ASSERT_EQ(forYou->life.size(), 1u);
    EXPECT_EQ(forYou->life[0].domain, "home");
    // The page has no title in its front matter, so the headline comes from its first heading.
    EXPECT_EQ(forYou->life[0].forYou->headline, "Move in March");

    const auto ideas = VelmorIdea::from(forYou->files);
    ASSERT_EQ(ideas.size(), 1u);
    // The "Idea: " in front of the written title is dropped for display.
    EXPECT_EQ(ideas[0].title(), "tea stall");
    for (const auto& f : forYou->files) {
        EXPECT_EQ(f.path.find("leak"), std::string::npos);
        EXPECT_EQ(f.path.find("hidden"), std::string::npos);
    }
}

// Project folders the person gave Velmor: the summary writes a page for each project that has
// none, leaves the person's own page alone, and Projects lists them all.
TEST(SummaryWriter, WritesAPageForEachNewProjectFolder) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string folder = root + "/Velmor";
    const std::string data = folder + "/data";
    put(data + "/projects/bakery.md", "---\ntitle: Bakery website\nstate: Menu live\n---\n");
    fs::create_directories(root + "/Code/bakery");
    fs::create_directories(root + "/Code/garden");
    fs::create_directories(root + "/Code/.hidden");
    fs::create_directories(root + "/elsewhere/tea-shop");
    // This link sits among the granted projects and leads to a folder that holds a real one, so
    // following it or giving it a page would show in the checks below.
    fs::create_directory_symlink(root + "/elsewhere", root + "/Code/linked");

    // repos_folders names folders whose subfolders are projects, and repos names projects
    // directly. Each inner pair of braces makes a JSON array of one path, and the name and value
    // pairs make the whole an object.
    ASSERT_NO_FATAL_FAILURE(summarize(
        root, folder,
        nlohmann::json{{"repos_folders", {root + "/Code"}}, {"repos", {root + "/elsewhere/tea-shop"}}}));

    // Code/bakery has the same name as an existing page, so this compares the whole text: nothing
    // may be added to it or rewritten.
    EXPECT_EQ(summaryWriterContractReadAll(data + "/projects/bakery.md"),
              "---\ntitle: Bakery website\nstate: Menu live\n---\n");
    // The new page must mention the folder it was made for; the rest of its wording is left open.
    EXPECT_NE(summaryWriterContractReadAll(data + "/projects/garden.md").find(root + "/Code/garden"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(data + "/projects/tea-shop.md"));
    EXPECT_FALSE(fs::exists(data + "/projects/.hidden.md"));
    EXPECT_FALSE(fs::exists(data + "/projects/linked.md"));
    const auto forYou = VelmorForYou::decode(summaryWriterContractReadAll(data + "/.summary/for-you.json"));
    ASSERT_TRUE(forYou);
    std::vector<std::string> keys;
    for (const auto& p : forYou->projects) keys.push_back(p.key);
    // The vectors are compared in order, so this checks the sorting by key as well as the absence
    // of extra projects.
    EXPECT_EQ(keys, (std::vector<std::string>{"bakery", "garden", "tea-shop"}));
}

// The demo ships its summary as the engine would have written it: every idea folder of the demo
// shows on the Ideas page, with its workup and verdict.
TEST(SummaryWriter, TheShippedDemoSummaryListsTheDemosIdeas) {
    // This reads the demo straight from the source tree and runs no summary, so a change to the
    // demo's ideas needs a matching change in its for-you.json.
    const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/resources/demo/zazo-ready/data";
    const auto forYou = VelmorForYou::decode(summaryWriterContractReadAll(demo + "/.summary/for-you.json"));
    ASSERT_TRUE(forYou);
    const auto ideas = VelmorIdea::from(forYou->files);
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(demo + "/ideas")) {
        if (!entry.is_directory()) continue;
        ++folders;
        const std::string folder = "ideas/" + entry.path().filename().string();
        const auto shown =
            std::find_if(ideas.begin(), ideas.end(), [&](const VelmorIdea& i) { return i.folder == folder; });
        // This must be an ASSERT, since the next lines read through the iterator.
        ASSERT_NE(shown, ideas.end()) << folder;
        // Both sides are compared as booleans, so a workup listed without its file fails just as a
        // file left out does.
        EXPECT_EQ(shown->workup.has_value(), fs::exists(entry.path() / "workup.md")) << folder;
        EXPECT_EQ(shown->verdict.has_value(), fs::exists(entry.path() / "verdict.md")) << folder;
    }
    // With no idea folders the loop would check nothing and pass, so at least one is required.
    EXPECT_GT(folders, 0u);
    // Every folder was found above, so equal counts mean that the summary lists no idea without a
    // folder and none twice.
    EXPECT_EQ(ideas.size(), folders);
}

}  // namespace
}  // namespace velmor
