/*
 * Checks how page names and document references are read from text. The page test takes each page
 * to its raw name and back. The reference tests pass texts through VelmorDocRef::resolving with
 * the fixture's home and roots, and compare the repo and path that come out. A text that no root
 * accepts is not an error: it comes back whole as the path, with no repo.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "SheetFixture.h"
#include "Velmor/sheet/VelmorDocRef.h"
#include "Velmor/sheet/VelmorPage.h"

namespace velmor {
namespace {

using test::SheetFixture;

TEST(VelmorPage, RawValuesAreExactAndOrdered) {
    // The count and both ends are pinned, so adding a page or changing the first or last one has
    // to be matched here.
    ASSERT_EQ(kAllPages.size(), 13u);
    EXPECT_EQ(pageRaw(kAllPages.front()), "today");
    EXPECT_EQ(pageRaw(kAllPages.back()), "setup");
    EXPECT_EQ(pageTitle(VelmorPage::Setup), "Getting started");
    EXPECT_EQ(pageTitle(VelmorPage::Needs), "Needs you");
    for (VelmorPage page : kAllPages) {
        EXPECT_EQ(pageFromRaw(pageRaw(page)), page);
    }
    // The lookup is exact: another letter case, a trailing space or an empty text gives nullopt,
    // not the nearest page.
    for (const char* bad : {"Today", "SESSIONS", "", "today ", "chats"}) {
        EXPECT_EQ(pageFromRaw(bad), std::nullopt) << bad;
    }
}

TEST(VelmorDocRef, RepoNamesAndCleanPaths) {
    EXPECT_TRUE(VelmorSheetModel::isRepoName("my-app"));
    for (const char* bad : {"", ".git", "a/b", "./x"}) {
        EXPECT_FALSE(VelmorSheetModel::isRepoName(bad)) << bad;
    }
    // A clean path is relative, has no empty, "." or ".." part, and no part that starts with a
    // dot, not even a folder in the middle.
    EXPECT_TRUE(VelmorDocRef::isCleanPath("notes/plan.md"));
    for (const char* bad :
         {"", "/a.md", "a.md/", "a//b.md", "./a.md", "a/../b.md", "a/.hidden/b.md", ".env"}) {
        EXPECT_FALSE(VelmorDocRef::isCleanPath(bad)) << bad;
    }
}

TEST(VelmorDocRef, RelativeTexts) {
    SheetFixture f;
    // This file has to exist for the first case: the same text would otherwise read as repo "app"
    // with path "notes.md".
    f.write(f.data + "/app:notes.md", "x");
    struct Case {
        const char* text;
        std::optional<std::string> repo;
        const char* path;
    };
    const Case cases[] = {
        // A data-folder file of exactly that name wins over the repo reading.
        {"app:notes.md", std::nullopt, "app:notes.md"},
        // Otherwise name:clean-path is a repo, listed or not.
        {"app:docs/plan.md", "app", "docs/plan.md"},
        {"other:plan.md", "other", "plan.md"},
        // Not clean after the colon, or not a repo name before it.
        {"app:/etc/passwd", std::nullopt, "app:/etc/passwd"},
        {"app:a//b.md", std::nullopt, "app:a//b.md"},
        {"app:../x.md", std::nullopt, "app:../x.md"},
        {"app:.env.md", std::nullopt, "app:.env.md"},
        {".git:x.md", std::nullopt, ".git:x.md"},
        {"reports/0042.md", std::nullopt, "reports/0042.md"},
    };
    for (const Case& c : cases) {
        const VelmorDocRef ref = VelmorDocRef::resolving(c.text, f.home, f.roots());
        EXPECT_EQ(ref.repo, c.repo) << c.text;
        EXPECT_EQ(ref.path, c.path) << c.text;
    }
}

TEST(VelmorDocRef, AbsoluteTexts) {
    SheetFixture f;
    f.write(f.data + "/notes/a.md", "x");
    f.write(f.repo + "/README.md", "x");
    std::filesystem::create_directories(f.home);
    // The link makes the root see two spellings of one file: home/linked/a.md must come out as
    // notes/a.md, the path of the real file under the data folder.
    std::filesystem::create_directory_symlink(f.data + "/notes", f.home + "/linked");
    struct Case {
        std::string text;
        std::optional<std::string> repo;
        std::string path;
    };
    const std::string upper = f.base + "/DATA/notes/a.md";
    const Case cases[] = {
        {f.data + "/notes/a.md", std::nullopt, "notes/a.md"},
        {f.data + "/notes/new/later.md", std::nullopt, "notes/new/later.md"},
        {f.home + "/linked/a.md", std::nullopt, "notes/a.md"},
        {"~/linked/a.md", std::nullopt, "notes/a.md"},
        {f.repo + "/README.md", "app", "README.md"},
        // Another letter case is another folder here.
        {upper, std::nullopt, upper},
        {f.data, std::nullopt, f.data},
        {f.data + "/", std::nullopt, f.data + "/"},
        {f.data + "/.secret/a.md", std::nullopt, f.data + "/.secret/a.md"},
        {"/etc/passwd", std::nullopt, "/etc/passwd"},
    };
    for (const Case& c : cases) {
        const VelmorDocRef ref = VelmorDocRef::resolving(c.text, f.home, f.roots());
        EXPECT_EQ(ref.repo, c.repo) << c.text;
        EXPECT_EQ(ref.path, c.path) << c.text;
    }
}

TEST(VelmorDocRef, RepoInsideDataFolderIsReachedAsDataPath) {
    SheetFixture f;
    // The repo lies under the data folder, so both roots match. The data folder wins, and the path
    // keeps the "inner/" part.
    f.repos = {{"inner", f.data + "/inner"}};
    f.write(f.data + "/inner/a.md", "x");
    const VelmorDocRef ref = VelmorDocRef::resolving(f.data + "/inner/a.md", f.home, f.roots());
    EXPECT_EQ(ref.repo, std::nullopt);
    EXPECT_EQ(ref.path, "inner/a.md");
}

}  // namespace
}  // namespace velmor
