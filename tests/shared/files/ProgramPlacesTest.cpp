#include "shared/files/ProgramPlaces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/shared/link/LinkTestSupport.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// An installed root (usr/lib/velmor beside usr/share/velmor), a build tree (bin/ beside
// share/velmor) and a named folder: the data is found from the program's place, never from /usr.
TEST(ProgramPlaces, PackageDataComesFromTheProgramsOwnPlace) {
    test::TempFolder dir;
    const std::string root = fs::canonical(dir.path()).string();
    for (const char* folder : {"root/usr/lib/velmor", "root/usr/share/velmor/runner", "tree/bin",
                               "tree/share/velmor/runner", "named/runner", "bare", "lone/bin"})
        fs::create_directories(root + "/" + folder);
    fs::create_symlink(root + "/named", root + "/linked");

    struct Case {
        const char* what;
        std::string folder, named;
        std::optional<std::string> expected;
    } cases[] = {
        {"installed", root + "/root/usr/lib/velmor", "", root + "/root/usr/share/velmor"},
        {"build tree", root + "/tree/bin", "", root + "/tree/share/velmor"},
        {"named folder first", root + "/root/usr/lib/velmor", root + "/named", root + "/named"},
        {"named through a link, resolved", root + "/tree/bin", root + "/linked", root + "/named"},
        {"named folder without runner/", root + "/tree/bin", root + "/bare", root + "/tree/share/velmor"},
        {"named folder missing", root + "/tree/bin", root + "/gone", root + "/tree/share/velmor"},
        {"no data beside the program", root + "/lone/bin", "", std::nullopt},
        {"program place unknown", "", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(packageDataFor(c.folder, c.named), c.expected) << c.what;
}

// The program's own folder is the test program's, as the kernel names it.
TEST(ProgramPlaces, OwnFolderIsTheRunningPrograms) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(ownProgram(), self);
    EXPECT_EQ(ownFolder(), fs::path(self).parent_path().string());
}

}  // namespace
}  // namespace velmor
