/*
 * Checks how NeedsGuard resolves, admits and refuses paths, and how VelmorForYou words the age of
 * a date. Each NeedsGuard test builds its own Folders, a real temporary tree whose links lead
 * outside, into a granted folder or nowhere, so the answers depend on the file system and not on
 * the text alone. Expected paths are compared as plain strings, and refusals show up as an empty
 * optional or false. The age test touches no files and passes its clock in.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "Velmor/needs/NeedsGuard.h"
#include "Velmor/summary/VelmorForYou.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

struct Folders {
    QTemporaryDir tmp;
    // Members initialise in declaration order, so tmp must stay first and base before the paths
    // built on it. The path is made canonical because a temporary directory may itself sit behind
    // a link, and resolved results would then not match these strings.
    std::string base = fs::canonical(tmp.path().toStdString()).string();
    std::string data = base + "/data";
    std::string granted = base + "/granted";
    std::string other = base + "/other";
    Folders() {
        for (const auto& d : {data + "/reports", granted, other}) fs::create_directories(d);
        std::ofstream(data + "/reports/0042-weekly.md") << "x";
        std::ofstream(other + "/secret.txt") << "x";
        fs::create_symlink(other, data + "/out");
        fs::create_symlink(granted, data + "/in-granted");
        // The target is never created, which makes this link dangle.
        fs::create_symlink(base + "/nowhere", data + "/dangling");
    }
    // The added slash keeps a sibling such as "/granted2" from passing as part of "/granted".
    bool isGranted(const std::string& p) const { return p == granted || p.rfind(granted + "/", 0) == 0; }
};

TEST(NeedsGuard, PhysicalKeepsMissingPartsAndRefusesTricks) {
    Folders f;
    EXPECT_EQ(NeedsGuard::physical(f.data + "/reports/0042-weekly.md"), f.data + "/reports/0042-weekly.md");
    EXPECT_EQ(NeedsGuard::physical(f.data + "/reports/new/later.md"), f.data + "/reports/new/later.md");
    EXPECT_EQ(NeedsGuard::physical(f.data + "/out/secret.txt"), f.other + "/secret.txt");
    // A dangling link is refused, while the plain missing names above are kept as written.
    EXPECT_EQ(NeedsGuard::physical(f.data + "/dangling"), std::nullopt);
    EXPECT_EQ(NeedsGuard::physical(f.data + "/missing/../x"), std::nullopt);
}

TEST(NeedsGuard, RevealOnlyUnderTheDataFolderOrAGrant) {
    Folders f;
    auto granted = [&](const std::string& p) { return f.isGranted(p); };
    struct Case {
        std::string target;
        bool shown;
    };
    const Case cases[] = {
        {f.data + "/reports/0042-weekly.md", true},
        {f.data + "/reports/gone.md", true},  // missing: its folder is shown
        {f.data + "/out/secret.txt", false},  // a link leading outside
        {f.data + "/in-granted/x", true},     // a link into a granted folder
        {f.data, false},                      // the data folder itself
        {f.data + "/nope/../../other/secret.txt", false},
        {"/etc/passwd", false},
    };
    // Only whether a target comes back is compared, not which path it is.
    for (const Case& c : cases) {
        EXPECT_EQ(NeedsGuard::revealTarget(c.target, f.data, granted).has_value(), c.shown) << c.target;
    }
    EXPECT_EQ(NeedsGuard::expanded("~/notes/a.md", "/home/ann"), "/home/ann/notes/a.md");
    EXPECT_EQ(NeedsGuard::expanded("~", "/home/ann"), "/home/ann");
    // A tilde is replaced only when it stands alone or before a slash, so "~x/a" stays as it is.
    EXPECT_EQ(NeedsGuard::expanded("~x/a", "/home/ann"), "~x/a");
    EXPECT_FALSE(NeedsGuard::realHome().empty());
}

TEST(NeedsGuard, ReadBackNeedsANumberedReportUnderReports) {
    Folders f;
    EXPECT_EQ(NeedsGuard::reportNumber("reports/0042-weekly.md"), "0042");
    EXPECT_EQ(NeedsGuard::reportNumber("reports/0042B-weekly.md"), "0042B");
    EXPECT_EQ(NeedsGuard::reportNumber("reports/weekly.md"), std::nullopt);
    EXPECT_EQ(NeedsGuard::reportNumber("reports/042-x.md"), std::nullopt);
    // The tail is 1,048,576 nines with no ".md", so the number must be read from the front,
    // however long the name.
    EXPECT_EQ(NeedsGuard::reportNumber("reports/0042C" + std::string(1u << 20, '9')), "0042C");
    struct Case {
        std::string target;
        bool ok;
    };
    const Case cases[] = {
        {"reports/0042-weekly.md", true},       {f.data + "/reports/0042-weekly.md", true},
        {"reports/weekly.md", false},           {"notes/0042-weekly.md", false},
        {"reports/../../other/0042.md", false}, {"out/0042.md", false},
        {"reports/0042-x.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NeedsGuard::acceptable(c.target, f.data, "/home/ann"), c.ok) << c.target;
    }
    // The same target passes in the table above; without a data folder it is refused.
    EXPECT_FALSE(NeedsGuard::acceptable("reports/0042-weekly.md", std::nullopt, "/home/ann"));
}

TEST(VelmorForYou, Ages) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Ten characters of date, as in "2026-01-31", plus the terminating null.
    char today[11];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    EXPECT_EQ(VelmorForYou::age(std::string(today), now), "today");
    EXPECT_EQ(VelmorForYou::age(std::string(today), now + std::chrono::hours(24)), "1 day");
    EXPECT_EQ(VelmorForYou::age(std::string(today), now + std::chrono::hours(72)), "3 days");
    // Covers empty text, a word, month 13, unpadded parts and missing dashes; each gives no age,
    // just as an absent date does.
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-1-1", "20260101"}) {
        EXPECT_EQ(VelmorForYou::age(std::string(bad), now), std::nullopt) << bad;
    }
    EXPECT_EQ(VelmorForYou::age(std::nullopt, now), std::nullopt);
}

}  // namespace
}  // namespace velmor
