/*
 * Checks the rules that turn library records into what the pages show: the order of projects,
 * months and ideas, the words in headers and cards, and which verdict files may be read. Records
 * are built in memory by small helpers and passed to functions of the page and card classes. Only
 * the verdict loading test touches the disk, in a temporary directory. Dates are handled as text
 * throughout, so the expected orders follow character comparison and not the calendar.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "Velmor/libraryview/VelmorIdea.h"
#include "Velmor/libraryview/VelmorIdeaCard.h"
#include "Velmor/libraryview/VelmorLedgerPage.h"
#include "Velmor/libraryview/VelmorLifeCard.h"
#include "Velmor/libraryview/VelmorLimitsWords.h"
#include "Velmor/libraryview/VelmorProjectsPage.h"

namespace velmor {
namespace {

using Project = VelmorForYou::Project;
using Month = VelmorForYou::LedgerMonth;
using Row = VelmorForYou::LedgerRow;
using File = VelmorForYou::File;

// The key doubles as the slug. A card exists only when whose is given, so leaving it out tests a
// project with no card, which differs from a card with an empty whose.
Project project(std::string key, std::optional<std::string> touched, std::optional<std::string> whose = {}) {
    Project p;
    p.key = key;
    p.slug = key;
    p.lastTouched = std::move(touched);
    if (whose) p.card = VelmorForYou::ProjectCard{std::nullopt, std::nullopt, whose};
    return p;
}

// Reduces a result to strings so that its order can be compared in one go. A month adds its title
// after a slash, because two months may share a key and would otherwise look the same.
template <typename T>
std::vector<std::string> keysOf(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        if constexpr (std::is_same_v<T, Month>) {
            out.push_back(i.month + (i.title ? "/" + *i.title : ""));
        } else if constexpr (std::is_same_v<T, VelmorIdea>) {
            out.push_back(i.folder);
        } else {
            out.push_back(i.key);
        }
    }
    return out;
}

TEST(ProjectsRules, NewestRawStampFirstMissingLastTiesInFileOrder) {
    const auto got = VelmorProjectsPage::ordered(
        {project("none", std::nullopt), project("mar1", "2025-03-01"), project("mar4", "2025-03-04"),
         project("mar1-again", "2025-03-01"), project("stamp", "2025-03-01T09:00"), project("empty", "")});
    // The longer stamp is the greater text; a missing stamp and an empty one tie, in file order.
    EXPECT_EQ(keysOf(got),
              (std::vector<std::string>{"mar4", "stamp", "mar1", "mar1-again", "none", "empty"}));
}

TEST(ProjectsRules, WhoseWordsAndWaitingCount) {
    // You matches in any letter case, while other names keep their spelling. An empty name is not
    // treated as nobody.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"you", "waiting on you"},   {"YOU", "waiting on you"}, {"You", "waiting on you"},
        {"Nobody", "nothing to do"}, {"Rud", "with Rud"},       {"", "with "}};
    for (const auto& [whose, words] : cases) EXPECT_EQ(VelmorProjectsPage::whoseWords(whose), words) << whose;

    EXPECT_EQ(VelmorProjectsPage::detail({}), "");
    EXPECT_EQ(VelmorProjectsPage::detail({project("a", "1")}), "1 project");
    EXPECT_EQ(VelmorProjectsPage::detail({project("a", "1", "you")}), "1 project \u00B7 1 waits on you");
    // Only You and YOU are counted, giving 2; the empty name and Rud are not. The words about
    // order appear once there is more than one project to order.
    EXPECT_EQ(VelmorProjectsPage::detail({project("a", "1", "You"), project("b", "2", ""),
                                          project("c", "3", "Rud"), project("d", "4", "YOU")}),
              "4 projects, last touched first \u00B7 2 wait on you");
}

TEST(ProjectsRules, MissingWordsFollowTheRecord) {
    // A null record means nothing has been read, which gets different words from a record that was
    // read and holds no projects.
    EXPECT_NE(VelmorProjectsPage::missing(nullptr).find("has not read your folder yet"), std::string::npos);
    VelmorForYou forYou;
    EXPECT_NE(VelmorProjectsPage::missing(&forYou).find("Empty until you add a project folder"),
              std::string::npos);
    // One project is enough to silence the message, even without a date.
    forYou.projects.push_back(project("a", std::nullopt));
    EXPECT_EQ(VelmorProjectsPage::missing(&forYou), "");
}

TEST(ProjectsRules, LifeSymbolsAndLabels) {
    // Symbols are looked up by exact text, so Home with a capital falls back to the circle. Labels
    // only raise the first letter, and that has to work beyond ASCII, as the accented row shows.
    const std::vector<std::tuple<std::string, QString, std::string>> cases = {
        {"home", "house", "Home"},
        {"career", "briefcase", "Career"},
        {"people", "person.2", "People"},
        {"Home", "circle", "Home"},
        {"", "circle", ""},
        {"école", "circle", "École"}};
    for (const auto& [domain, symbol, label] : cases) {
        EXPECT_EQ(VelmorLifeCard::symbol(domain), symbol) << domain;
        EXPECT_EQ(VelmorLifeCard::label(domain), label) << domain;
    }
}

Month month(std::string key, std::optional<std::string> title = {}) {
    Month m;
    m.month = std::move(key);
    m.title = std::move(title);
    return m;
}

TEST(LedgerRules, MonthsNewestFirstEqualKeysInFileOrder) {
    const auto got = VelmorLedgerPage::ordered(
        {month("2025-03", "a"), month("2025-05"), month("2024-12"), month("2025-03", "b"), month("later")});
    // The key later is no date but still sorts first, since a letter compares greater than a
    // digit. The two months of 2025-03 keep the order they had in the file.
    EXPECT_EQ(keysOf(got),
              (std::vector<std::string>{"later", "2025-05", "2025-03/a", "2025-03/b", "2024-12"}));
}

TEST(LedgerRules, GroupsByFirstAppearance) {
    auto row = [](std::optional<std::string> group, std::string what) {
        Row r;
        r.group = std::move(group);
        r.what = std::move(what);
        return r;
    };
    // Rows 1 and 4 meet in A although others stand between them, and rows 2 and 5 meet in the
    // untitled group. Groups keep the place of their first row, so the untitled one comes second.
    const auto groups = VelmorLedgerPage::groups(
        {row("A", "1"), row(std::nullopt, "2"), row("B", "3"), row("A", "4"), row("", "5")});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].title, "A");
    EXPECT_EQ(groups[0].rows.size(), 2u);
    EXPECT_EQ(groups[0].rows[1].what, "4");
    // An absent group and an empty one are the same untitled group.
    EXPECT_EQ(groups[1].title, "");
    EXPECT_EQ(groups[1].rows.size(), 2u);
    EXPECT_EQ(groups[2].title, "B");
}

TEST(LedgerRules, WordsOfTheHeaderAndCards) {
    EXPECT_EQ(VelmorLedgerPage::detail(0), "");
    EXPECT_EQ(VelmorLedgerPage::detail(1), "1 month");
    EXPECT_EQ(VelmorLedgerPage::lineCount(0), "0 lines");
    EXPECT_EQ(VelmorLedgerPage::lineCount(1), "1 line");
    EXPECT_EQ(VelmorLedgerPage::lineCount(12), "12 lines");
    EXPECT_EQ(VelmorLedgerPage::monthTitle(std::nullopt), "");
    // The cut is made at the first em dash with spaces around it, and later dashes stay in the
    // title. A hyphen or an unspaced dash does not cut.
    EXPECT_EQ(VelmorLedgerPage::monthTitle("x \u2014 y \u2014 z"), "y \u2014 z");
    EXPECT_EQ(VelmorLedgerPage::monthTitle("x - y"), "x - y");
    EXPECT_EQ(VelmorLedgerPage::monthTitle("x\u2014y"), "x\u2014y");
    // A title that names the month again beside its label ("March 2026 · March") shows nothing.
    EXPECT_EQ(VelmorLedgerPage::monthTitle("March", "March 2026"), "");
    EXPECT_EQ(VelmorLedgerPage::monthTitle("March 2026", "March 2026"), "");
    // The part before the dash goes first, and the remaining March is then compared with the
    // label.
    EXPECT_EQ(VelmorLedgerPage::monthTitle("Ledger \u2014 March", "March 2026"), "");
    // Sharing a word with the label is not enough; the whole title has to be repeated in it.
    EXPECT_EQ(VelmorLedgerPage::monthTitle("March madness", "March 2026"), "March madness");
}

TEST(LedgerRules, NewestOpensUntilTheUserChooses) {
    const auto months = VelmorLedgerPage::ordered({month("2025-03"), month("2025-05")});
    // No stored choice opens the first month of the list alone, which is the newest because the
    // list was ordered beforehand.
    EXPECT_EQ(VelmorLedgerPage::effectiveOpen(std::nullopt, months), (std::set<std::string>{"2025-05"}));
    EXPECT_TRUE(VelmorLedgerPage::effectiveOpen(std::nullopt, {}).empty());
    // Once chosen, the stored set alone decides, even when a newer month arrives.
    const auto newer = VelmorLedgerPage::ordered({month("2025-03"), month("2025-05"), month("2025-06")});
    // An empty set is a choice too, meaning everything was closed, and must not be mistaken for
    // having no choice.
    EXPECT_TRUE(VelmorLedgerPage::effectiveOpen(std::set<std::string>{}, newer).empty());
}

// The path serves as the key as well, and it has to be copied there before it is moved into the
// path field.
File file(std::string path, std::optional<std::string> date = {}, std::optional<std::string> repo = {}) {
    File f;
    f.key = path;
    f.path = std::move(path);
    f.date = std::move(date);
    f.repo = std::move(repo);
    return f;
}

TEST(IdeaRules, OnlyOwnThreePieceIdeaFoldersWithAnIdeaFile) {
    const auto ideas = VelmorIdea::from({
        file("ideas/repoed/idea.md", "2025-01-01", "app"),  // a project repo's: ignored
        file("ideas/a/idea.md", "2025-01-02"),
        file("ideas/a/notes/idea.md", "2025-09-09"),  // four pieces: ignored
        file("ideas//b/idea.md"),                     // doubled slash counts once
        file("ideas/c/workup.md", "2025-01-05"),      // no idea.md: not listed
        file("ideas/c/verdict.md"),
        file("Ideas/d/idea.md"),  // exact case only
        file("ideas/e/idea.md", "2025-01-01"),
        file("ideas/e/verdict.md", "2025-02-01"),  // the verdict's date places it
        file("ideas/f/idea.md", "2025-01-02"),
        file("ideas/f/other.md", "2026-01-01"),  // another name sets nothing
    });
    // Placed by date, e comes first through its verdict and the undated b comes last. The tie
    // between f and a at 2025-01-02 puts f first, the reverse of their order in the input.
    EXPECT_EQ(keysOf(ideas), (std::vector<std::string>{"ideas/e", "ideas/f", "ideas/a", "ideas/b"}));
    EXPECT_EQ(ideas[0].date(), "2025-02-01");
    EXPECT_EQ(ideas[3].date(), "");
    // The folder is tidied to a single slash, but the file keeps the path it was given.
    EXPECT_EQ(ideas[3].idea->path, "ideas//b/idea.md");
}

TEST(IdeaRules, TitleAfterTheFirstColon) {
    VelmorIdea idea;
    idea.folder = "ideas/x";
    // The folder stands in only while there is no idea file.
    EXPECT_EQ(idea.title(), "ideas/x");
    idea.idea = file("ideas/x/idea.md");
    idea.idea->title = "Idea: a tea shop: in town";
    EXPECT_EQ(idea.title(), "a tea shop: in town");
    // Nothing is left after the colon, and the title stays empty instead of falling back to the
    // folder.
    idea.idea->title = "Idea: ";
    EXPECT_EQ(idea.title(), "");
    idea.idea->title = "Plain";
    EXPECT_EQ(idea.title(), "Plain");
}

TEST(IdeaRules, VerdictWords) {
    // The words are the first paragraph after an optional front block and one heading. A second
    // heading before any words gives nothing, and a heading after them ends them. An opening line
    // of dashes that is never closed counts as text. The closing dashes need not fill their line,
    // so what follows them is kept. All three kinds of line ending come out as plain newlines.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"---\ndate: 2025-01-01\n---\n# Verdict\n\nWorth a shot.\nSmall first.\n\nMore later.",
         "Worth a shot.\nSmall first."},
        {"---\r\ndate: 2025-01-01\r\n---\r\n# Verdict\r\n\r\nWorth a shot.\r\nSmall first.\r\n",
         "Worth a shot.\nSmall first."},
        {"# Verdict\n\n## Why\nParked.", std::nullopt},
        {"---\nno closing line\n\nrest", "---\nno closing line"},
        {"---\n---tail words\nnext", "tail words\nnext"},
        {"  \n\t\n# A\n   Parked for now.  \n", "Parked for now."},
        {"Dropped.\n# Heading stops it", "Dropped."},
        {"", std::nullopt},
        {"old\rmac\rends", "old\nmac\nends"},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(VelmorIdea::verdictWords(text), words) << text;
}

TEST(IdeaRules, VerdictReadsOnlyInsideTheFolderAndUnderTheCap) {
    QTemporaryDir tmp;
    // The data root is one level below the temporary directory, which leaves room for a file that
    // exists but lies outside the root.
    const std::string root = tmp.path().toStdString() + "/data";
    std::filesystem::create_directories(root + "/ideas/a");
    std::filesystem::create_directories(root + "/ideas/big");
    std::filesystem::create_directories(root + "/ideas/out");
    std::ofstream(root + "/ideas/a/verdict.md") << "Worth a shot.";
    std::ofstream(tmp.path().toStdString() + "/secret.md") << "Outside words.";
    // The link's own path is inside the root and only its target is outside, so checking the path
    // text alone would let it through.
    std::filesystem::create_symlink(tmp.path().toStdString() + "/secret.md", root + "/ideas/out/verdict.md");
    // One byte over the limit, the smallest size that must be refused.
    std::ofstream(root + "/ideas/big/verdict.md") << std::string(VelmorIdeaCard::kVerdictLimit + 1, 'x');

    auto idea = [](std::string slug) {
        VelmorIdea i;
        i.folder = "ideas/" + slug;
        i.idea = file(i.folder + "/idea.md");
        i.verdict = file(i.folder + "/verdict.md");
        return i;
    };
    EXPECT_EQ(VelmorIdeaCard::loadVerdict(root, idea("a")), "Worth a shot.");
    EXPECT_EQ(VelmorIdeaCard::loadVerdict(root, idea("out")), std::nullopt);
    EXPECT_EQ(VelmorIdeaCard::loadVerdict(root, idea("big")), std::nullopt);
    EXPECT_EQ(VelmorIdeaCard::loadVerdict(std::nullopt, idea("a")), std::nullopt);
    VelmorIdea escaping = idea("a");
    // This path climbs out of the root by its text, without a link, and the file it reaches does
    // exist. The empty result therefore comes from the refusal and not from a missing file.
    escaping.verdict->path = "../secret.md";
    EXPECT_EQ(VelmorIdeaCard::loadVerdict(root, escaping), std::nullopt);
    VelmorIdea none = idea("a");
    none.verdict.reset();
    EXPECT_EQ(VelmorIdeaCard::loadVerdict(root, none), std::nullopt);
}

TEST(LimitsWords, LinuxWordsOnly) {
    for (std::string_view s : VelmorLimitsWords::all) {
        EXPECT_FALSE(s.empty());
        // The search is case-sensitive, so Mac does not cover macOS and both are listed.
        for (const char* mac : {"Mac", "macOS", "Finder", "Keychain", "full disk access"})
            EXPECT_EQ(s.find(mac), std::string_view::npos) << s;
    }
}

}  // namespace
}  // namespace velmor
