/*
 * Checks how a path or URL written in one document resolves against that document's folder and the
 * root, without touching real files. The normalize cases are pure text; codePath and classify are
 * handed callbacks from an in-memory Disk, which answers from its own lists and logs each
 * existence question. That log lets the tests pin the order and number of lookups, so it has to be
 * cleared before a check that counts from zero.
 */
#include "Velmor/docs/VelmorLink.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace velmor {
namespace {

// A relative path starts in the folder of `from` and a leading slash starts at the root. The
// result is nullopt when a step climbs above the root or when nothing is left. From a/b/c.md,
// "../../b/y" drops b and a and gives b/y.
TEST(VelmorLink, NormalizeNeverLeavesTheRoot) {
    struct Case {
        const char* path;
        const char* from;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"../decisions/0002-tools.md", "reports/0001-plan.md", "decisions/0002-tools.md"},
        {"/a/./b.md", "deep/er/doc.md", "a/b.md"},
        {"./a.md", "reports/x.md", "reports/a.md"},
        {"a//b.md", "now.md", "a/b.md"},
        {"..", "now.md", std::nullopt},
        {"../../a.md", "reports/x.md", std::nullopt},
        {"a/../../b.md", "now.md", std::nullopt},
        {"/../etc/passwd", "reports/x.md", std::nullopt},
        {"x/../..//../y", "a/b.md", std::nullopt},
        {"../../b/y", "a/b/c.md", "b/y"},
        {".", "now.md", std::nullopt},
        {"", "now.md", std::nullopt},
        {"a/..", "now.md", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorLink::normalize(c.path, c.from), c.want) << c.path << " from " << c.from;
    }
}

// Both callbacks capture `this`, so the Disk must outlive them. Only exists() adds to `asked`;
// folder listings leave no trace there.
struct Disk {
    std::set<std::string> files;
    std::map<std::string, std::vector<std::string>> folders;
    std::vector<std::string> asked;
    VelmorLink::Exists exists() {
        return [this](const std::string& p) {
            asked.push_back(p);
            return files.count(p) > 0;
        };
    }
    VelmorLink::List list() {
        return [this](const std::string& f) {
            const auto it = folders.find(f);
            return it == folders.end() ? std::vector<std::string>{} : it->second;
        };
    }
};

TEST(VelmorLink, CodePathFindsFilesBesideTheDocumentThenAtTheRoot) {
    Disk disk;
    disk.files = {"0012.md", "notes/ideas.md", "decisions/0003-choice.md"};
    EXPECT_EQ(VelmorLink::codePath("0012.md", "reports/0011-x.md", disk.exists(), disk.list()), "0012.md");
    // The document's folder is tried first, the root only after that misses.
    EXPECT_EQ(disk.asked, (std::vector<std::string>{"reports/0012.md", "0012.md"}));
    EXPECT_EQ(VelmorLink::codePath(" notes/ideas ", "now.md", disk.exists(), disk.list()), "notes/ideas.md");
    disk.asked.clear();
    EXPECT_EQ(VelmorLink::codePath("decisions/0003-choice.md", "now.md", disk.exists(), disk.list()),
              "decisions/0003-choice.md");
    EXPECT_EQ(disk.asked.size(), 1u);

    // A name without its ending is completed from the folder listing only when one entry fits; two
    // give nullopt. In the second listing 0012-a.md alone fits: 0012-a.txt ends differently and
    // 00123-x.md has no dash after 0012.
    disk.folders["reports"] = {"0012-a.md", "0012-b.md"};
    EXPECT_EQ(VelmorLink::codePath("reports/0012", "now.md", disk.exists(), disk.list()), std::nullopt);
    disk.folders["reports"] = {"0012-a.md", "0012-a.txt", "00123-x.md"};
    EXPECT_EQ(VelmorLink::codePath("reports/0012", "now.md", disk.exists(), disk.list()),
              "reports/0012-a.md");

    for (const char* none : {"plan", "~/a.md", "a b.md", "https://x/a.md", "", "../../x.md", "A.MD"}) {
        EXPECT_EQ(VelmorLink::codePath(none, "reports/x.md", disk.exists(), disk.list()), std::nullopt)
            << none;
    }
}

TEST(VelmorLink, ClassifySortsLinks) {
    Disk disk;
    disk.files = {"reports/0001-plan.md", "decisions/0002-tools.md", "my notes.md"};
    using K = VelmorLink::Kind;
    struct Case {
        const char* url;
        const char* from;
        VelmorLink want;
    };
    // Escapes are decoded before the path is judged: "..%2F..%2Fetc%2Fpasswd" from reports/x.md
    // becomes two steps up from a folder one level deep, so it is Missing. A bad escape or a zero
    // byte leaves the text as written.
    const Case cases[] = {
        {"velmor:///reports/0001-plan.md", "now.md", {K::Local, "reports/0001-plan.md"}},
        {"velmor:///reports/0009.md", "now.md", {K::Missing, "reports/0009.md"}},
        {"velmor:///../other.md", "now.md", {K::Missing, "../other.md"}},
        {"velmor:///reports/%2E%2E/%2E%2E/x.md", "now.md", {K::Missing, "reports/../../x.md"}},
        {"https://example.com/a?b#c", "now.md", {K::External, "https://example.com/a?b#c"}},
        {"mailto:me@example.com", "now.md", {K::External, "mailto:me@example.com"}},
        {"javascript:alert(1)", "now.md", {K::External, "javascript:alert(1)"}},
        {"0002-tools.md#why", "decisions/0001-x.md", {K::Local, "decisions/0002-tools.md"}},
        {"my%20notes.md", "now.md", {K::Local, "my notes.md"}},
        {"../x.md", "now.md", {K::Missing, "../x.md"}},
        {"#section", "now.md", {K::Missing, "#section"}},
        {"file:///reports/0001-plan.md", "deep/doc.md", {K::Local, "reports/0001-plan.md"}},
        {"file:///../../etc/passwd", "now.md", {K::Missing, "/../../etc/passwd"}},
        {"bad%zzescape.md", "now.md", {K::Missing, "bad%zzescape.md"}},
        {"nul%00.md", "now.md", {K::Missing, "nul%00.md"}},
        {"..%2F..%2Fetc%2Fpasswd", "reports/x.md", {K::Missing, "../../etc/passwd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorLink::classify(c.url, c.from, disk.exists()), c.want) << c.url;
    }
    // External links never touch the disk.
    disk.asked.clear();
    VelmorLink::classify("https://example.com/reports/0001-plan.md", "now.md", disk.exists());
    EXPECT_TRUE(disk.asked.empty());
}

}  // namespace
}  // namespace velmor
