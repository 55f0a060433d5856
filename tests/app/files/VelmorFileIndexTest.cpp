#include "Velmor/files/VelmorFileIndex.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>

#include "shared/time/WireDate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    t.write("data/Résumé.Md", "r");
    t.write("data/notes.mdé", "x");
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
        if (r.ref.path == "reports/2025/0043-x.md") {
            EXPECT_EQ(r.folder, "2025");
        }
        if (r.ref.path == "reports/a/b/c.md") {
            EXPECT_EQ(r.folder, "a/b");
        }
    }
    EXPECT_EQ(groups[0].rows.at(0).chip, "accepted");
    EXPECT_EQ(groups[0].rows.at(0).status, "accepted (2025-03-01)");
    std::vector<std::string> rootFiles;
    for (const auto& r : groups.back().rows) rootFiles.push_back(r.ref.path + "=" + r.title);
    std::sort(rootFiles.begin(), rootFiles.end());
    // No link, no hidden file, no FIFO; titles fall back to the name.
    EXPECT_EQ(rootFiles, (std::vector<std::string>{"Notes.MD=Notes", "Résumé.Md=Résumé", "now.md=now"}));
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
        // Another text's front matter is read over its "\r\n" line ends.
        {"---\r\nupdated: 2025-03-04\r\n---\r\n# T\r\n", "2025-03-04"},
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
    const VelmorFileRow brief =
        VelmorFileIndex::row("---\r\nstatus: accepted (x)\r\nstatus: no\r\n---\r\n# B\r\n", plain, "",
                             VelmorFileIndex::Chip::Status, std::nullopt);
    EXPECT_EQ(brief.status, "accepted (x)");
    EXPECT_EQ(brief.chip, "accepted");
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

// Lowers this process's descriptor limit for one test and puts it back after.
struct FileLimit {
    rlimit was{};
    explicit FileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &was);
        rlimit lowered = was;
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &was); }
};

// The highest descriptor open now; a limit above it leaves the rest free.
int highestOpenFd() {
    int highest = 2;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = d ? ::readdir(d) : nullptr) highest = std::max(highest, std::atoi(e->d_name));
    if (d) ::closedir(d);
    return highest;
}

std::size_t rowCount(const std::vector<VelmorFileGroup>& groups) {
    std::size_t n = 0;
    for (const auto& g : groups) n += g.rows.size();
    return n;
}

// A folder with more sub-folders than the descriptors left, and a chain deeper than the walk
// keeps open: every file is still listed.
TEST(VelmorFileIndex, WideAndDeepTreesFitFewDescriptors) {
    Tree t;
    for (int i = 0; i < 300; ++i) t.write("data/wide/f" + std::to_string(i) + "/n.md", "# N\n");
    std::string deep = "data/deep";
    for (int i = 0; i < 90; ++i) {
        deep += "/d" + std::to_string(i);
        if (i % 10 == 0) t.write(deep + "/x.md", "# X\n");
        // A sibling at every level sends the walk back up through folders it had to close.
        t.write(deep + "-side/y.md", "# Y\n");
    }
    std::vector<VelmorFileGroup> groups;
    {
        FileLimit limit(static_cast<rlim_t>(highestOpenFd() + 48));
        groups = VelmorFileIndex::velmor(t.root + "/data");
    }
    ASSERT_EQ(titles(groups), (std::vector<std::string>{"deep", "wide"}));
    EXPECT_EQ(groups[0].rows.size(), 9u + 90u);
    EXPECT_EQ(groups[1].rows.size(), 300u);
    for (const auto& r : groups[0].rows) EXPECT_TRUE(r.title == "X" || r.title == "Y") << r.ref.path;
}

// With no descriptor to spare the walk lists what it could and counts what it left out.
TEST(VelmorFileIndex, AWalkCutShortSaysSo) {
    Tree t;
    t.write("data/top.md", "# Top\n");
    t.write("data/reports/r.md", "# R\n");
    VelmorFileWalk full = VelmorFileIndex::walk(t.root + "/data");
    EXPECT_EQ(full.unread, 0u);
    EXPECT_EQ(rowCount(full.groups), 2u);

    VelmorFileWalk cut;
    {
        // Room above the open descriptors for two more, whatever gaps lie below them; fill every
        // free one, then free one: the root, which is listed through its own descriptor.
        FileLimit limit(static_cast<rlim_t>(highestOpenFd() + 3));
        std::vector<int> held;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
        ASSERT_GE(held.size(), 1u);
        ::close(held.back());
        held.pop_back();
        cut = VelmorFileIndex::walk(t.root + "/data");
        for (int fd : held) ::close(fd);
    }
    EXPECT_GT(cut.unread, 0u);
    // The top file is listed by its name, as an unreadable file is; the sub-folder is missing.
    ASSERT_EQ(titles(cut.groups), (std::vector<std::string>{"root files"}));
    EXPECT_EQ(cut.groups[0].rows.at(0).title, "top");
}

// A repo's listed places never lead out of it through a link: not the repo, not docs, not a
// docs folder.
TEST(VelmorFileIndex, RepoPlacesStayInsideTheRepo) {
    Tree t;
    t.write("outside/standing.md", "# Outside standing\n");
    t.write("outside/briefs/0001-b.md", "---\nstatus: accepted\n---\n# Outside brief\n");
    t.write("outside/README.md", "# Outside readme\n");
    t.write("linkeddocs/README.md", "# Linked docs repo\n");
    fs::create_symlink(t.root + "/outside", t.root + "/linkeddocs/docs");
    t.write("linkedbriefs/docs/standing.md", "# Own standing\n");
    fs::create_symlink(t.root + "/outside/briefs", t.root + "/linkedbriefs/docs/briefs");
    fs::create_symlink(t.root + "/outside", t.root + "/linkedrepo");
    const auto groups = VelmorFileIndex::otherRepos({{"linkeddocs", t.root + "/linkeddocs"},
                                                     {"linkedbriefs", t.root + "/linkedbriefs"},
                                                     {"linkedrepo", t.root + "/linkedrepo"}});
    std::vector<std::string> found;
    for (const auto& g : groups)
        for (const auto& r : g.rows) found.push_back(g.title + ":" + r.ref.path + "=" + r.title);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"linkedbriefs:docs/standing.md=Own standing",
                                               "linkeddocs:README.md=Linked docs repo"}));
}

// Only the head that settles a row is read; a row whose facts lie further in still gets them.
TEST(VelmorFileIndex, RowsFromFilesLongerThanOneRead) {
    Tree t;
    const std::string filler = [] {
        std::string f;
        while (f.size() < 300 * 1024) f += "A line of prose that is not a heading at all.\n";
        return f;
    }();
    std::string pairs;
    for (int i = 0; pairs.size() < 100 * 1024; ++i) pairs += "key" + std::to_string(i) + ": a value\n";
    // Front matter that closes past the first read, its date at its end, then a late heading.
    t.write("data/late.md", "---\n" + pairs + "updated: 2025-03-04\n---\n" + filler + "# Late title\n");
    t.write("data/early.md", "---\n" + pairs + "updated: 2024-05-06\n---\n# Early\n" + filler);
    t.write("data/crlf.md", "intro\r\n" + std::string(70 * 1024, 'z') + "\r\n# Carriage\r\n");
    t.write("data/reports/0001-r.md", "# R\n" + filler + "## Read-back\n\nIt worked.\n");
    t.write("data/reports/0002-r.md", "# R2\n" + filler + "## Read-back\n\n");
    t.write("data/bad.md", filler + "\xFF\n");
    // A huge file with its heading on top is titled from its head alone.
    t.write("data/big.md", "# Big\n" + std::string(12 * 1024 * 1024, 'a'));
    const auto groups = VelmorFileIndex::velmor(t.root + "/data");
    std::map<std::string, std::string> seen;
    for (const auto& g : groups)
        for (const auto& r : g.rows) seen[r.ref.path] = r.title + "|" + r.chip.value_or("-");
    const auto& rootRows = groups.back().rows;
    for (const auto& r : rootRows) {
        if (r.ref.path == "late.md") {
            EXPECT_EQ(r.date, "2025-03-04");
        }
        if (r.ref.path == "early.md") {
            EXPECT_EQ(r.date, "2024-05-06");
        }
    }
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"late.md", "Late title|-"},
                                                        {"early.md", "Early|-"},
                                                        {"crlf.md", "Carriage|-"},
                                                        {"reports/0001-r.md", "R|read back"},
                                                        {"reports/0002-r.md", "R2|not read back"},
                                                        {"bad.md", "bad|-"},
                                                        {"big.md", "Big|-"}}));
}

// A row's date comes from its front matter, else its name, else the file's modification time,
// which is looked up only for that last case.
TEST(VelmorFileIndex, WalkDatesRowsByFrontMatterNameOrModificationTime) {
    Tree t;
    t.write("data/front.md", "---\nupdated: 2025-03-04\n---\n# Front\n");
    t.write("data/2024-07-08-named.md", "# Named\n");
    t.write("data/plain.md", "# Plain\n");
    t.write("data/empty.md", "");
    // Local noon of a known day, so the day holds in any time zone.
    const auto noon = *wire::parseDayKey("2021-06-15") + std::chrono::hours(12);
    const std::int64_t secs =
        std::chrono::duration_cast<std::chrono::seconds>(noon.time_since_epoch()).count();
    for (const char* name : {"front.md", "2024-07-08-named.md", "plain.md", "empty.md"}) {
        const timespec times[2] = {{secs, 0}, {secs, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (t.root + "/data/" + name).c_str(), times, 0), 0);
    }
    std::map<std::string, std::string> dates;
    for (const auto& g : VelmorFileIndex::velmor(t.root + "/data"))
        for (const auto& r : g.rows) dates[r.ref.path] = r.title + "|" + r.date;
    EXPECT_EQ(dates, (std::map<std::string, std::string>{{"front.md", "Front|2025-03-04"},
                                                         {"2024-07-08-named.md", "Named|2024-07-08"},
                                                         {"plain.md", "Plain|2021-06-15"},
                                                         {"empty.md", "empty|2021-06-15"}}));
}

// Files about the size of one read, their heading on the last line with no line end after it:
// a read that fills its buffer is not taken for the end of the file.
TEST(VelmorFileIndex, HeadingsAtTheEndOfFilesNearOneReadInSize) {
    Tree t;
    const std::string heading = "# End";
    std::vector<std::string> names;
    for (const std::size_t size : {std::size_t{4096}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{65537}, std::size_t{65536 * 4}, std::size_t{65536 * 4 + 1}}) {
        const std::string name = std::to_string(size) + ".md";
        std::string text = std::string(size - heading.size() - 1, 'a') + "\n" + heading;
        ASSERT_EQ(text.size(), size);
        t.write("data/" + name, text);
        names.push_back(name);
    }
    // Bytes that are not UTF-8 after a settled head still count in a file read whole.
    t.write("data/small-bad.md", "# Small\n\xFF\n");
    std::map<std::string, std::string> seen;
    for (const auto& g : VelmorFileIndex::velmor(t.root + "/data"))
        for (const auto& r : g.rows) seen[r.ref.path] = r.title;
    std::map<std::string, std::string> want{{"small-bad.md", "small-bad"}};
    for (const std::string& n : names) want[n] = "End";
    EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace velmor
