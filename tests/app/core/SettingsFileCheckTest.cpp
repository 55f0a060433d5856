// The settings file looked at before it is opened: what is refused, and where it goes aside.
#include "Velmor/core/SettingsFileCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace velmor {
namespace {

// Every case puts something at the same path, in a fresh folder of its own, and compares what
// problem() returns with the text wanted. A path with nothing there and an empty file both pass,
// so having no settings yet is not treated as damage.
TEST(SettingsFileCheck, RefusesWhatIsNotAReadableFileOfTextWithoutWaitingOnIt) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        // nullopt means the file may be opened. Otherwise the whole text has to match, since it is
        // a piece of a sentence that sentence() can put after the path.
        std::optional<std::string> want;
    } cases[] = {
        {"not there yet", [](const std::string&) {}, std::nullopt},
        {"settings",
         [](const std::string& p) { std::ofstream(p) << "[General]\nvelmorSetupFinished=true\n"; },
         std::nullopt},
        {"empty", [](const std::string& p) { std::ofstream{p}; }, std::nullopt},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
        // Opened for reading this would wait for a writer for ever.
        {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is a named pipe"},
        {"a link to settings",
         [](const std::string& p) {
             // The verdict is on what a link leads to, not on the link itself: this target holds
             // settings and passes, while the link to / below is refused as a folder.
             std::ofstream(p + ".kept") << "a=1\n";
             fs::create_symlink(p + ".kept", p);
         },
         std::nullopt},
        {"a link to a folder", [](const std::string& p) { fs::create_symlink("/", p); }, "is a folder"},
        {"binary bytes",
         [](const std::string& p) {
             // The length 7 is needed: built from the literal alone, the string would end at the
             // NUL and write just "a=1\n", four bytes of good text that pass.
             std::ofstream(p, std::ios::binary) << std::string("a=1\n\0\x01\x02", 7);
         },
         "does not hold settings"},
        {"not UTF-8", [](const std::string& p) { std::ofstream(p, std::ios::binary) << "a=\xff\xfe\n"; },
         "does not hold settings"},
    };
    for (const auto& c : cases) {
        test::TempFolder dir{"velmor-settings-check"};
        const std::string path = dir.path() + "/Velmor.conf";
        c.make(path);
        EXPECT_EQ(SettingsFileCheck::problem(path), c.want) << c.name;
    }
}

TEST(SettingsFileCheck, AFileThatCannotBeReadIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    test::TempFolder dir{"velmor-settings-check"};
    const std::string path = dir.path() + "/Velmor.conf";
    std::ofstream(path) << "a=1\n";
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const auto problem = SettingsFileCheck::problem(path);
    ASSERT_TRUE(problem);
    // rfind from position 0 finds the text only at the very start, so this is a prefix test; what
    // follows the bracket is left open.
    EXPECT_EQ(problem->rfind("cannot be read (", 0), 0u) << *problem;
}

// Text the settings library cannot parse is the shell's second look (once every key is read); this
// pins that the library does say so, since the check above lets any text through.
TEST(SettingsFileCheck, TheSettingsLibrarySaysWhenTextIsNoSettings) {
    test::TempFolder dir{"velmor-settings-check"};
    const std::string path = dir.path() + "/Velmor.conf";
    std::ofstream(path) << "this is not a settings file\nnor is this\n";
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    (void)settings.allKeys();  // sections are parsed when first read
    EXPECT_EQ(settings.status(), QSettings::FormatError);
}

TEST(SettingsFileCheck, SetAsideKeepsEveryDamagedFileUnderItsOwnName) {
    test::TempFolder dir{"velmor-settings-check"};
    const std::string path = dir.path() + "/Velmor.conf";
    // One fixed time for three calls makes their names collide on purpose, which is what brings
    // out the -2 and -3 endings.
    const std::time_t when = 1'767'225'600;
    std::vector<std::string> asides;
    for (int i = 0; i < 3; ++i) {
        // The second round leaves a folder at the path, to show that setAside moves folders as
        // well as files and numbers both in one series.
        if (i == 1)
            fs::create_directory(path);
        else
            std::ofstream(path) << "damaged " << i;
        auto aside = SettingsFileCheck::setAside(path, when);
        ASSERT_TRUE(aside) << aside.status().message();
        // symlink_status does not follow links, so even a dangling link left at the path would
        // count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        asides.push_back(*aside);
    }
    ASSERT_EQ(asides.size(), 3u);
    EXPECT_EQ(asides[0].rfind(path + ".damaged-", 0), 0u) << asides[0];
    EXPECT_EQ(asides[1], asides[0] + "-2");
    EXPECT_EQ(asides[2], asides[0] + "-3");
    EXPECT_TRUE(fs::is_directory(asides[1]));
    // The oldest file still holds its own words, so the two later moves did not write over it.
    std::ifstream first(asides[0]);
    std::string text((std::istreambuf_iterator<char>(first)), {});
    EXPECT_EQ(text, "damaged 0");

    const std::string said = SettingsFileCheck::sentence(path, "is a folder", asides[1]);
    EXPECT_EQ(said, "Velmor could not read its settings: " + path + " is a folder. It is kept as " +
                        asides[1] + ". Velmor starts from its defaults once you click Start from Defaults.");
}

}  // namespace
}  // namespace velmor
