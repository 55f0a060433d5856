/*
 * Pins down how the flat file list is grouped, filtered, ordered and described. The facet keys are
 * the base: projectKey and typeKey supply fallbacks, values counts files by those keys, and filter
 * and facts show the same fallback words. Everything runs on in-memory File records, so no folder
 * is read.
 */
#include "Velmor/files/VelmorFlatFilesIndex.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using File = VelmorFlatFilesIndex::File;

// The path is built from the key, so "a-brief" becomes "notes/a-brief.md" and a query can match on
// the path. Fields not set here keep their defaults until a test changes them.
File file(std::string key, std::optional<std::string> project, std::optional<std::string> type,
          std::optional<std::string> date = std::nullopt) {
    File f;
    f.key = key;
    f.path = "notes/" + key + ".md";
    f.project = std::move(project);
    f.type = std::move(type);
    f.date = std::move(date);
    return f;
}

std::vector<std::string> keys(const std::vector<File>& files) {
    std::vector<std::string> out;
    for (const File& f : files) out.push_back(f.key);
    return out;
}

TEST(VelmorFlatFilesIndex, KeysFallBackFromProjectToRepoToYoursAndFromTypeToFile) {
    File a = file("a", std::nullopt, std::nullopt);
    EXPECT_EQ(VelmorFlatFilesIndex::projectKey(a), "yours");
    EXPECT_EQ(VelmorFlatFilesIndex::typeKey(a), "file");
    // A repo replaces the "yours" fallback for the project, while the type has no such middle
    // step.
    a.repo = "app";
    EXPECT_EQ(VelmorFlatFilesIndex::projectKey(a), "app");
    a.project = "";  // present though empty: no fallback to the repo
    EXPECT_EQ(VelmorFlatFilesIndex::projectKey(a), "");
    a.type = "";
    EXPECT_EQ(VelmorFlatFilesIndex::typeKey(a), "");
}

TEST(VelmorFlatFilesIndex, ValuesByCountThenCodePointOverTheWholeList) {
    // The counts give main 5, then alpha and beta with 3 each, then Zed and a with 1 each. Ties go
    // by code point, so alpha precedes beta, and the capital Z (0x5A) puts Zed before a (0x61).
    std::vector<File> files;
    const std::vector<std::pair<std::string, int>> uses{
        {"beta", 3}, {"Zed", 1}, {"alpha", 3}, {"main", 5}, {"a", 1}};
    for (const auto& [project, n] : uses) {
        // The number makes each key distinct while project and type repeat, so 13 files collapse
        // to five projects and one type.
        for (int i = 0; i < n; ++i) files.push_back(file(project + std::to_string(i), project, "report"));
    }
    EXPECT_EQ(VelmorFlatFilesIndex::values(files, VelmorFlatFilesIndex::projectKey),
              (std::vector<std::string>{"main", "alpha", "beta", "Zed", "a"}));
    EXPECT_EQ(VelmorFlatFilesIndex::values(files, VelmorFlatFilesIndex::typeKey),
              std::vector<std::string>{"report"});
    EXPECT_TRUE(VelmorFlatFilesIndex::values({}, VelmorFlatFilesIndex::typeKey).empty());
}

TEST(VelmorFlatFilesIndex, FiltersByFacetsAndQuery) {
    std::vector<File> files{
        file("a-report", "alpha", "report", "2026-03-02"),
        file("a-brief", "alpha", "brief", "2026-03-01"),
        file("b-report", "beta", "report", "2026-02-01"),
        file("g-report", "gamma", "report", "2026-01-01"),
        file("mine", std::nullopt, std::nullopt, "2025-12-01"),
    };
    files[0].title = "Plan for login";
    files[2].summary = "The rollout PLAN";
    files[3].title = "Weekly REPORT";
    files[3].type = "note";
    files[4].statusWords = "waiting on Rud";
    // An empty set leaves its facet open. Values within a set are alternatives, while the two
    // facets and the query must all match: alpha or beta, with type report, and "login" leaves
    // just a-report.
    struct Case {
        std::set<std::string> projects, types;
        std::string query;
        std::vector<std::string> shown;
    };
    // The files above are already newest first, so the expected lists keep their input order. The
    // rows for "yours" and type "file" find the last file through its fallback keys, since it has
    // neither field set.
    const std::vector<Case> cases{
        {{}, {}, "", {"a-report", "a-brief", "b-report", "g-report", "mine"}},
        {{}, {}, "  \t ", {"a-report", "a-brief", "b-report", "g-report", "mine"}},
        {{"alpha", "beta"}, {"report"}, "", {"a-report", "b-report"}},
        {{"alpha", "beta"}, {"report"}, "plan", {"a-report", "b-report"}},
        {{"alpha", "beta"}, {"report"}, "login", {"a-report"}},
        // Type key, title in another case, both found by one trimmed query.
        {{}, {}, " Rep ", {"a-report", "b-report", "g-report"}},
        {{}, {}, "yours", {"mine"}},
        {{}, {}, "ON RUD", {"mine"}},
        {{}, {}, "notes/a-", {"a-report", "a-brief"}},
        // Several words are one substring, in that order.
        {{}, {}, "plan login", {}},
        // A chosen value no file has matches nothing in its facet.
        {{"gone"}, {}, "", {}},
        {{}, {"file"}, "", {"mine"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys(VelmorFlatFilesIndex::filter(files, c.projects, c.types, c.query)), c.shown)
            << c.query;
    }
}

TEST(VelmorFlatFilesIndex, OrdersNewestFirstTiesAndUndatedKeepInputOrder) {
    // The undated files sit first and in the middle, so they must move to the end while u1 stays
    // ahead of u2. The same holds for same1 and same2, which share a date. One date carries a time
    // and still sorts among the plain dates.
    const std::vector<File> files{
        file("u1", "p", "t"),
        file("old", "p", "t", "2025-01-01"),
        file("same1", "p", "t", "2026-05-05"),
        file("u2", "p", "t"),
        file("same2", "p", "t", "2026-05-05"),
        file("new", "p", "t", "2026-06-01 09:00"),
    };
    EXPECT_EQ(keys(VelmorFlatFilesIndex::filter(files, {}, {}, "")),
              (std::vector<std::string>{"new", "same1", "same2", "old", "u1", "u2"}));
}

TEST(VelmorFlatFilesIndex, FactsLine) {
    File f = file("x", "alpha", "report");
    EXPECT_EQ(VelmorFlatFilesIndex::facts(f), "alpha \u00B7 report");
    // An explicit false reads the same as a field left alone; the third part appears when the
    // value is true.
    f.readOnly = false;
    EXPECT_EQ(VelmorFlatFilesIndex::facts(f), "alpha \u00B7 report");
    f.readOnly = true;
    EXPECT_EQ(VelmorFlatFilesIndex::facts(f), "alpha \u00B7 report \u00B7 read only");
    EXPECT_EQ(VelmorFlatFilesIndex::facts(file("y", std::nullopt, std::nullopt)), "yours \u00B7 file");
}

}  // namespace
}  // namespace velmor
