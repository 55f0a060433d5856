// Cited paths made relative to the data folder, and the one cleaner of runner and AI texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "Velmor/chat/VelmorAsk.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Only folders are made here, never the cited files, so a path has to resolve even when its file
// does not exist.
TEST(VelmorAsk, CitedPathsInsideTheDataFolderOnly) {
    test::TempFolder dir("velmor-ask");
    const std::string data = dir.path() + "/life/data";
    fs::create_directories(data + "/notes");
    // Its name starts with "data" too, so a plain prefix comparison would take life/database/x.md
    // for a path inside life/data.
    fs::create_directories(dir.path() + "/life/database");
    fs::create_directories(dir.path() + "/elsewhere");
    fs::create_directory_symlink(data + "/notes", dir.path() + "/in");
    fs::create_directory_symlink(dir.path() + "/elsewhere", data + "/out");
    struct Case {
        std::string path;
        std::optional<std::string> data;
        // Absent means the path is refused, which differs from the empty path, whose result is an
        // empty string. A relative path comes back as it is unless it holds two dots in a row, and
        // that refuses even a..b.md.
        std::optional<std::string> relative;
    } cases[] = {
        {data + "/notes/a.md", data, "notes/a.md"},
        {dir.path() + "/in/a.md", data, "notes/a.md"},  // a link that resolves inside
        {data + "/out/x.md", data, std::nullopt},       // a link that resolves outside
        {data, data, std::nullopt},
        {dir.path() + "/life/database/x.md", data, std::nullopt},
        {data + "/notes/a.md", std::nullopt, std::nullopt},
        {"notes/a.md", std::nullopt, "notes/a.md"},
        {"notes/../x.md", data, std::nullopt},
        {"a..b.md", data, std::nullopt},
        {"", data, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorAsk::inFolder(c.path, c.data), c.relative) << c.path;
}

// Dropped characters leave no space behind, so "one\ntwo" becomes "onetwo", and text made only of
// them ends up empty.
TEST(VelmorAsk, CleanDropsControlAndFormatCharactersAndTrims) {
    EXPECT_EQ(VelmorAsk::clean(" one\ntwo\t "), "onetwo");
    EXPECT_EQ(VelmorAsk::clean("zero\u200bwidth"), "zerowidth");
    EXPECT_EQ(VelmorAsk::clean("\x01\x02\n"), "");
    // The accented letter must survive whole, so cleaning may not discard everything outside
    // ASCII.
    EXPECT_EQ(VelmorAsk::clean("  caf\u00e9  "), "caf\u00e9");
}

}  // namespace
}  // namespace velmor
