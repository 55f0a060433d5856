/*
 * Checks the rules that decide whether a document offers the person something to do. The path
 * comes first: it must be a numbered file directly in reports/ or decisions/. A report then offers
 * a read-back, with the words already given if there are any, while a decision goes by its status
 * and its days to the revisit date. Where there is no box a reason is worked out for the log.
 * Today is passed in as text, so the results do not depend on the day of the run.
 */
#include "Velmor/docs/VelmorDocAction.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using Kind = VelmorDocAction::Kind;

// With an empty revisit the line is left out altogether, which is how the cases below get a
// missing date.
std::string decision(const std::string& status, const std::string& revisit = "") {
    std::string fm = "---\nstatus: " + status + "\n";
    if (!revisit.empty()) fm += "revisit: " + revisit + "\n";
    return fm + "---\n# Decision\n";
}

TEST(VelmorDocAction, BoxesByPathAndFrontMatter) {
    const std::string today = "2025-01-03";
    struct Case {
        std::string path;
        std::string text;
        std::optional<VelmorDocAction> want;
        std::string why;
    };
    // With today at 2025-01-03 the tenth is 7 days off and still gets a box, the eleventh is 8 and
    // does not. Overdue dates have no lower limit: 2024-12-20 gives -14. A time after the date is
    // ignored, and status is compared with its case but without its quotes.
    const Case cases[] = {
        {"reports/0042-login.md", "# Report\n", VelmorDocAction{Kind::ReadBack, "0042", std::nullopt, 0}, ""},
        {"/reports//0042-login.md", "x", VelmorDocAction{Kind::ReadBack, "0042", std::nullopt, 0}, ""},
        {"reports/archive/0042-login.md", "", std::nullopt, "not a top-level file of reports/ or decisions/"},
        {"reports/42-login.md", "", std::nullopt, "name is not NNNN-*.md"},
        {"reports/0042login.md", "", std::nullopt, "name is not NNNN-*.md"},
        {"reports/0042-login.MD", "", std::nullopt, "name is not NNNN-*.md"},
        {"reports/\u0660\u0661\u0662\u0663-x.md", "", std::nullopt, "name is not NNNN-*.md"},
        {"notes/0042-x.md", "", std::nullopt, "not a report or a decision"},
        {"decisions/0007-db.md", decision("proposed"), VelmorDocAction{Kind::Decide, "0007", std::nullopt, 0},
         ""},
        {"decisions/0007-db.md", decision("\"proposed\""),
         VelmorDocAction{Kind::Decide, "0007", std::nullopt, 0}, ""},
        {"decisions/0007-db.md", decision("Proposed"), std::nullopt,
         "status is Proposed, not proposed or accepted"},
        {"decisions/0007-db.md", "# no front matter", std::nullopt,
         "status is missing, not proposed or accepted"},
        {"decisions/0007-db.md", decision("accepted", "2025-01-10"),
         VelmorDocAction{Kind::Revisit, "0007", std::nullopt, 7}, ""},
        {"decisions/0007-db.md", decision("accepted", "2025-01-11"), std::nullopt,
         "accepted, revisit 2025-01-11 is more than 7 days away"},
        {"decisions/0007-db.md", decision("accepted", "2024-12-20"),
         VelmorDocAction{Kind::Revisit, "0007", std::nullopt, -14}, ""},
        {"decisions/0007-db.md", decision("accepted", "2025-01-03T18:00"),
         VelmorDocAction{Kind::Revisit, "0007", std::nullopt, 0}, ""},
        {"decisions/0007-db.md", decision("accepted", "soon"), std::nullopt,
         "accepted, revisit soon is more than 7 days away"},
        {"decisions/0007-db.md", decision("accepted"), std::nullopt,
         "accepted, revisit missing is more than 7 days away"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorDocAction::of(c.path, c.text, today), c.want) << c.path << " " << c.text;
        // whyNone is given no date, so it cannot tell whether a revisit is near. Its answer makes
        // sense only after of() has returned nothing, which is why it is asked just then.
        if (!c.want) {
            EXPECT_EQ(VelmorDocAction::whyNone(c.path, c.text), c.why) << c.path;
        }
    }
    // Across a month end and a leap day, days are calendar days.
    EXPECT_EQ(VelmorDocAction::daysTo("2024-03-01", "2024-02-28"), 2);
    EXPECT_EQ(VelmorDocAction::daysTo("2024-02-30", "2024-02-28"), std::nullopt);
}

TEST(VelmorDocAction, ReadBackSection) {
    const std::string filled =
        "# Report\n\nBody\n\n## Read-back\n\n  I tried it.\n### Detail\nIt worked.\n\n# Next\nlater\n";
    // The section runs to the next heading of its own level or above: ### Detail stays inside and
    // # Next ends it. Blank space at both ends is cut, so the two spaces before "I" go as well.
    EXPECT_EQ(VelmorDocAction::readBackText(filled), "I tried it.\n### Detail\nIt worked.");
    const auto a = VelmorDocAction::of("reports/0042-x.md", filled, "2025-01-01");
    ASSERT_TRUE(a && a->words);
    EXPECT_EQ(*a->words, "I tried it.\n### Detail\nIt worked.");

    // The same heading rule decides both whether it is filled and what it holds: a "#tag" line
    // is body text, not the section's end.
    const std::string tagged = "## Read back, by you\r\n#tag first\r\nmore\r\n## After\r\nx";
    EXPECT_TRUE(VelmorDocAction::readBack(tagged));
    // The heading may go on after "Read back", and \r\n comes out as \n.
    EXPECT_EQ(VelmorDocAction::readBackText(tagged), "#tag first\nmore");

    // A section with nothing but blank lines counts as not filled, and a heading of level one does
    // not open a section. The report still has its box in these cases, just without words.
    for (const char* empty : {"## Read-back\n\n\n## Next", "# Read-back\nwords", "no section"}) {
        EXPECT_FALSE(VelmorDocAction::readBack(empty)) << empty;
        EXPECT_EQ(VelmorDocAction::of("reports/0001-x.md", empty, "2025-01-01")->words, std::nullopt);
    }
}

TEST(VelmorDocAction, LoadLogsWhyThereIsNoBox) {
    std::vector<std::string> logs;
    const auto log = [&](const std::string& l) { logs.push_back(l); };
    // An empty reader means there is no folder to read from, which is logged differently from a
    // reader that returns nothing. Both are logged without the file's name, with its ending alone.
    EXPECT_EQ(VelmorDocAction::load("reports/0001-x.md", {}, log), std::nullopt);
    EXPECT_EQ(logs.back(), "Velmor action box: none for a .md file: no velmor folder");
    const VelmorDocAction::Reader none = [](const std::string&) { return std::optional<std::string>(); };
    EXPECT_EQ(VelmorDocAction::load("reports/0001-x.md", none, log), std::nullopt);
    EXPECT_EQ(logs.back(), "Velmor action box: none for a .md file: cannot read");
    const VelmorDocAction::Reader notes = [](const std::string&) { return std::optional<std::string>("x"); };
    EXPECT_EQ(VelmorDocAction::load("notes/0001-x.md", notes, log), std::nullopt);
    EXPECT_EQ(logs.back(), "Velmor action box: none for a .md file: not a report or a decision");
    // The count is taken before a load that finds a box, to show that success adds no line to the
    // log.
    const std::size_t count = logs.size();
    EXPECT_TRUE(VelmorDocAction::load("reports/0001-x.md", notes, log));
    EXPECT_EQ(logs.size(), count);
}

// The sign picks the wording and the number's size picks day or days, so -1 is "overdue 1 day".
TEST(VelmorDocAction, DayWords) {
    EXPECT_EQ(VelmorDocAction::inDays(0), "today");
    EXPECT_EQ(VelmorDocAction::inDays(1), "in 1 day");
    EXPECT_EQ(VelmorDocAction::inDays(5), "in 5 days");
    EXPECT_EQ(VelmorDocAction::inDays(-1), "overdue 1 day");
    EXPECT_EQ(VelmorDocAction::inDays(-4), "overdue 4 days");
}

TEST(VelmorDocAction, PathForTask) {
    // Lists bare file names for a folder; pathForTask puts the folder in front of the one it
    // picks.
    const auto list = [](const std::string& folder) {
        if (folder == "reports")
            return std::vector<std::string>{"0011-a.md", "0012-login.txt", "0012-login-check.md"};
        return std::vector<std::string>{"0003-db.md"};
    };
    // 0012-login.txt comes first in the list and has the right number, but is passed over because
    // it is not a .md file.
    EXPECT_EQ(VelmorDocAction::pathForTask("brief-0012", list), "reports/0012-login-check.md");
    // A letter after the four digits is dropped, so brief-0012b leads to the same report as
    // brief-0012.
    EXPECT_EQ(VelmorDocAction::pathForTask("brief-0012b", list), "reports/0012-login-check.md");
    EXPECT_EQ(VelmorDocAction::pathForTask("decision-0003", list), "decisions/0003-db.md");
    // In order: too few digits, a prefix with no folder, letters among the digits, a number
    // without a file, and a path in place of a number.
    for (const char* none : {"brief-12", "task-0012", "decision-12ab", "brief-0099", "brief-../.."}) {
        EXPECT_EQ(VelmorDocAction::pathForTask(none, list), std::nullopt) << none;
    }
    EXPECT_EQ(VelmorDocAction::pathForTask("brief-0012", {}), std::nullopt);
}

}  // namespace
}  // namespace velmor
