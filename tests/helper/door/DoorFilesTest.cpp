/*
 * Checks how door paths and files are accepted, which notes a shelf owns, and how an act passes to
 * and from JSON. Each file test builds its own DoorPlace, a temporary copy of the demo folder, and
 * adds the closed folders, links or oversized files it needs. The scope taken from that place
 * carries the data root and the closed list, so a test changes the scope to change the answer.
 * Accepted paths come back as a value and refused ones as an empty optional.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/helper/door/DoorTestSupport.h"
#include "velmor_helper/door/DoorAct.h"
#include "velmor_helper/door/DoorFiles.h"
#include "velmor_helper/door/FolderShelf.h"

namespace velmor {
namespace {

using testing::DoorPlace;
using testing::writeFile;

TEST(DoorFiles, PathsMustStayPlainInsideTheRootAndOutOfClosedFolders) {
    DoorPlace p;
    writeFile(p.data + "/private/secret.md", "x");
    writeFile(p.dir / "outside.md", "x");
    ASSERT_EQ(::symlink((p.data + "/reports").c_str(), (p.data + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((p.dir / "outside.md").c_str(), (p.data + "/out.md").c_str()), 0);
    auto scope = p.scope();
    scope.closed = {p.data + "/private"};

    const std::string now = p.data + "/now.md";
    struct Case {
        std::string path;
        std::optional<std::string> want;
    } cases[] = {
        {now, now},
        {p.data + "//./now.md", now},                           // "." and doubled "/" dropped
        {p.data + "/reports/../now.md", std::nullopt},          // ".." never, even inside the root
        {p.data + "/linked/2026-03-06-week.md", std::nullopt},  // a link to a folder inside the root
        {p.data + "/out.md", std::nullopt},                     // a link out
        {(p.dir / "outside.md"), std::nullopt},                 // outside the root
        {p.data + "/private/secret.md", std::nullopt},          // a closed folder
        {"now.md", std::nullopt},
        {std::string("/") + '\0' + "x", std::nullopt},
        {p.data + "/missing.md", std::nullopt},
    };
    // The expected value is the cleaned path, so an accepted spelling must come back as the plain
    // one: data//./now.md gives data/now.md.
    for (const auto& c : cases) EXPECT_EQ(DoorFiles::path(c.path, p.data, scope, ""), c.want) << c.path;
}

TEST(DoorFiles, AHomeReachedThroughALinkStillPasses) {
    DoorPlace p;
    // The home as the account names it is a link to where it really is.
    std::string homeLink = p.dir / "home-link";
    ASSERT_EQ(::symlink(p.chosen.c_str(), homeLink.c_str()), 0);
    auto scope = p.scope();
    // The link stands for the parent of the data folder, so home-link/data/now.md is accepted and
    // returned under its real location, not as it was asked for.
    EXPECT_EQ(DoorFiles::path(homeLink + "/data/now.md", p.data, scope, homeLink), p.data + "/now.md");
    // A link anywhere else in the path is still refused.
    EXPECT_EQ(DoorFiles::path(homeLink + "/data/now.md", p.data, scope, p.dir.path()), std::nullopt);
}

TEST(DoorFiles, PlainFileReadsOnlyBoundedUtf8RegularFiles) {
    DoorPlace p;
    // The limit is inclusive: 64000 bytes pass a limit of 64000, and one byte more is refused
    // whole instead of being cut.
    writeFile(p.dir / "full.md", std::string(64000, 'a'));
    writeFile(p.dir / "over.md", std::string(64001, 'a'));
    writeFile(p.dir / "bad.md", "ok \xff\xfe");
    ASSERT_EQ(::symlink((p.dir / "full.md").c_str(), (p.dir / "link.md").c_str()), 0);
    EXPECT_EQ(DoorFiles::plainFile(p.dir / "full.md", 64000)->size(), 64000u);
    EXPECT_FALSE(DoorFiles::plainFile(p.dir / "over.md", 64000));
    EXPECT_FALSE(DoorFiles::plainFile(p.dir / "bad.md", 64000));
    EXPECT_FALSE(DoorFiles::plainFile(p.dir / "link.md", 64000));
    EXPECT_FALSE(DoorFiles::plainFile(p.data, 64000));
    EXPECT_FALSE(DoorFiles::plainFile(p.dir / "none.md", 64000));
}

TEST(FolderShelf, OwnsNotesOnlyOutsideHiddenAndClosedFolders) {
    DoorPlace p;
    writeFile(p.data + "/closed/n.md", "x");
    auto scope = p.scope();
    scope.closed = {p.data + "/closed"};
    FolderShelf shelf;
    EXPECT_EQ(shelf.owns(p.data + "/now.md", scope), p.data + "/now.md");
    EXPECT_EQ(shelf.owns(p.data + "/ideas/tiny-bakery-site/idea.md", scope),
              p.data + "/ideas/tiny-bakery-site/idea.md");
    EXPECT_FALSE(shelf.owns(p.data + "/.summary/today.md", scope));
    EXPECT_FALSE(shelf.owns(p.data + "/.summary/know/draft.md", scope));
    EXPECT_FALSE(shelf.owns(p.data + "/jobs.json", scope));
    EXPECT_FALSE(shelf.owns(p.data + "/closed/n.md", scope));
    EXPECT_FALSE(shelf.owns(p.skills + "/weekly-review/SKILL.md", scope));
    // The note accepted first is refused once the scope's data folder does not exist, so ownership
    // hangs on the scope and not on the file alone.
    scope.data = p.dir / "no-such-folder";
    EXPECT_FALSE(shelf.owns(p.data + "/now.md", scope));
}

TEST(DoorAct, KindIsOneOfFourAndOptionalsAreLeftOut) {
    EXPECT_FALSE(DoorAct::fromJson(nlohmann::json::parse(R"({"kind":"note","text":"x"})")));
    auto keep = DoorAct::fromJson(nlohmann::json::parse(R"({"kind":"keep","text":"x"})"));
    ASSERT_TRUE(keep);
    EXPECT_EQ(*keep, (DoorAct{ActKind::Keep, "x", std::nullopt, std::nullopt, std::nullopt}));
    // Comparing the dumped text also proves that the three empty optionals leave no null members
    // behind.
    EXPECT_EQ(keep->toJson().dump(), R"({"kind":"keep","text":"x"})");
}

}  // namespace
}  // namespace velmor
