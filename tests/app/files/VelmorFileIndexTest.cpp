#include "Velmor/files/VelmorFileIndex.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace velmor {
namespace {

namespace fs = std::filesystem;

struct Tree {
    QTemporaryDir tmp;
    std::string root = fs::canonical(tmp.path().toStdString()).string();
    void write(const std::string& rel, const std::string& text) {
        const fs::path p = fs::path(root) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
};

std::vector<std::string> titles(const std::vector<VelmorFileGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.title);
    return out;
}

TEST(VelmorFileIndex, WalkGroupsRowsAndSkipsWhatItMust) {
    Tree t;
    t.write("data/now.md", "no heading\n");
    t.write("data/reports/0042-login.md", "---\nstatus: x\n---\n# Login check\n");
    t.write("data/reports/2025/0043-x.md", "# X\n");
    t.write("data/reports/a/b/c.md", "# C\n");
    t.write("data/zeta/z.md", "z");
    t.write("data/alpha/a.md", "a");
    t.write("data/work/w.md", "w");
    t.write("data/briefs/0001-b.md", "---\nstatus: accepted (2025-03-01)\n---\n");
    t.write("data/node_modules/x.md", "x");
    t.write("data/deep/target/x.md", "x");
    t.write("data/.hidden/x.md", "x");
    t.write("data/.env.md", "x");
    t.write("data/Build/build.md", "# Built\n");
    t.write("data/Notes.MD", "n");
    t.write("outside/secret.md", "# Secret\n");
    fs::create_symlink(t.root + "/outside/secret.md", t.root + "/data/link.md");
    fs::create_symlink(t.root + "/outside", t.root + "/data/linked");
    ::mkfifo((t.root + "/data/pipe.md").c_str(), 0600);

    const auto groups = VelmorFileIndex::velmor(t.root + "/data");
    EXPECT_EQ(titles(groups), (std::vector<std::string>{"briefs", "reports", "work", "Build", "alpha", "zeta",
                                                        "root files"}));
    const VelmorFileGroup& reports = groups[1];
    EXPECT_EQ(reports.id, "velmor:reports");
    ASSERT_EQ(reports.rows.size(), 3u);
    for (const auto& r : reports.rows) {
        EXPECT_EQ(r.chip, "not read back");
        if (r.ref.path == "reports/2025/0043-x.md") EXPECT_EQ(r.folder, "2025");
        if (r.ref.path == "reports/a/b/c.md") EXPECT_EQ(r.folder, "a/b");
    }
    EXPECT_EQ(groups[0].rows.at(0).chip, "accepted");
    EXPECT_EQ(groups[0].rows.at(0).status, "accepted (2025-03-01)");
    std::vector<std::string> rootFiles;
    for (const auto& r : groups.back().rows) rootFiles.push_back(r.ref.path + "=" + r.title);
    std::sort(rootFiles.begin(), rootFiles.end());
    // No link, no hidden file, no FIFO; titles fall back to the name.
    EXPECT_EQ(rootFiles, (std::vector<std::string>{"Notes.MD=Notes", "now.md=now"}));
}

TEST(VelmorFileIndex, RowDatesTitlesAndChips) {
    const VelmorDocRef ref{std::nullopt, "reports/2025-02-10-plan.md"};
    struct Case {
        std::string text;
        std::string date;
    };
    const Case cases[] = {
        {"---\nupdated: 2025-03-04T10:00\ndate: 2024-01-01\n---\n", "2025-03-04"},
        {"---\ndate: 2025-3-4\n---\n", "2025-02-10"},
        {"---\ndate: '2025-05'\n---\n", "2025-05"},
        {"", "2025-02-10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorFileIndex::row(c.text, ref, "", VelmorFileIndex::Chip::None, std::nullopt).date,
                  c.date)
            << c.text;
    }
    const VelmorDocRef plain{std::nullopt, "notes/x.md"};
    EXPECT_EQ(VelmorFileIndex::row("", plain, "", VelmorFileIndex::Chip::None, std::nullopt).date, "");
    EXPECT_EQ(VelmorFileIndex::row("", plain, "", VelmorFileIndex::Chip::Status, std::nullopt).chip,
              std::nullopt);
    EXPECT_EQ(VelmorFileIndex::row("## Read-back\n\nIt works\n", plain, "", VelmorFileIndex::Chip::ReadBack,
                                   std::nullopt)
                  .chip,
              "read back");

    EXPECT_EQ(VelmorFileIndex::title("```\n# not\n```\n# Real\n"), "Real");
    EXPECT_EQ(VelmorFileIndex::title("---\nkind: a\n---\n# T"), "T");
    EXPECT_EQ(VelmorFileIndex::title("## two\n#tag\n"), std::nullopt);
    // A document that opens with a rule is no front matter: its heading counts.
    EXPECT_EQ(VelmorFileIndex::title("---\nIntro\n---\n# After"), "After");

    EXPECT_EQ(VelmorFileIndex::shortStatus("accepted (2025-03-01)"), "accepted");
    EXPECT_EQ(VelmorFileIndex::shortStatus("waiting; on legal"), "waiting");
    EXPECT_EQ(VelmorFileIndex::shortStatus("(draft)"), "draft)");
    EXPECT_EQ(VelmorFileIndex::shortStatus(" (x)"), std::nullopt);
    EXPECT_EQ(VelmorFileIndex::shortStatus(std::string(30, 'a')), std::string(20, 'a'));
    EXPECT_EQ(VelmorFileIndex::day("2025-02-10-plan.md"), "2025-02-10");
    EXPECT_EQ(VelmorFileIndex::day("2025-02"), "2025-02");
    EXPECT_EQ(VelmorFileIndex::day("plan.md"), std::nullopt);
}

TEST(VelmorFileIndex, RowOrderAndFilter) {
    std::vector<VelmorFileRow> rows = {
        {{std::nullopt, "reports/0042-a.md"}, "A", "2025-03-01", "read back", {}, ""},
        {{std::nullopt, "reports/0043-b.md"}, "B", "2025-03-01", "not read back", {}, ""},
        {{std::nullopt, "reports/x.md"}, "X", "", std::nullopt, {}, ""},
        {{std::nullopt, "reports/m.md"}, "M", "2025-03", std::nullopt, {}, ""},
    };
    VelmorFileIndex::sort(rows);
    std::vector<std::string> paths;
    for (const auto& r : rows) paths.push_back(r.ref.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"reports/0043-b.md", "reports/0042-a.md", "reports/m.md",
                                               "reports/x.md"}));
    const std::vector<VelmorFileGroup> groups = {{"velmor:briefs", "briefs", rows, std::nullopt},
                                                 {"velmor:other", "other", rows, std::nullopt}};
    EXPECT_EQ(VelmorFileIndex::filter(groups, "  \t"), groups);
    const auto briefs = VelmorFileIndex::filter(groups, " BRIEF ");
    ASSERT_EQ(briefs.size(), 1u);
    EXPECT_EQ(briefs[0].rows.size(), 4u);
    const auto readBack = VelmorFileIndex::filter(groups, "read back");
    ASSERT_EQ(readBack.size(), 2u);
    EXPECT_EQ(readBack[1].rows.size(), 2u);
    EXPECT_TRUE(VelmorFileIndex::filter(groups, "nothing like it").empty());
}

TEST(VelmorFileIndex, RepoPlaces) {
    Tree t;
    t.write("site/README.md", "# Site\n");
    t.write("site/docs/standing.md", "# Standing\n");
    t.write("site/docs/other.md", "x");
    t.write("site/docs/reports/0001-r.md", "# R\n");
    t.write("site/docs/notes/x.md", "x");
    t.write("only/docs/notes/x.md", "x");
    t.write("node_modules/a.md", "x");
    const auto groups = VelmorFileIndex::otherRepos(
        {{"site", t.root + "/site"}, {"only", t.root + "/only"}, {"node_modules", t.root + "/node_modules"}});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "repo:site");
    std::vector<std::string> paths;
    for (const auto& r : groups[0].rows)
        paths.push_back(r.ref.path + "|" + r.folder + "|" + r.chip.value_or("-"));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{"README.md||-", "docs/reports/0001-r.md|docs/reports|not read back",
                                        "docs/standing.md|docs|-"}));
}

}  // namespace
}  // namespace velmor
