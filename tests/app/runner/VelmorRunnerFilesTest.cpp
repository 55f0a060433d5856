// Installing the runner files and every state of them, in a temporary package and scripts folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "Velmor/runner/VelmorRunnerFiles.h"

namespace velmor {
namespace {

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode changes. The explicit chmod gives the exact mode whatever the umask is.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0755) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A throwaway package with everything the installer copies or links. The paths are built from one
// another, so dir and root must stay declared before the rest. The scripts folder is deliberately
// not created, which leaves that to the install. Everything is deleted along with dir.
struct Package {
    QTemporaryDir dir;
    std::string root = dir.path().toStdString();
    std::string resources = root + "/share";
    std::string scripts = root + "/scripts";
    std::string sweep = root + "/bin/velmor-sweep";

    Package() {
        ::mkdir(resources.c_str(), 0755);
        ::mkdir((resources + "/runner").c_str(), 0755);
        ::mkdir((root + "/bin").c_str(), 0755);
        // This line is where the bundled version 4 in the tests below comes from.
        writeFile(resources + "/runner/velmor-runner", "#!/bin/sh\nRUNNER_VERSION = 4\n");
        writeFile(resources + "/runner/velmor-guard", "#!/bin/sh\n");
        writeFile(resources + "/runner/velmor-tools", "#!/bin/sh\n");
        writeFile(resources + "/runner/velmor-runner.py", "# verbs\n", 0644);
        writeFile(sweep, "#!/bin/sh\n");
    }
    // Sets no program link, so objects made here can never report Velmor as removed.
    VelmorRunnerFiles files() const {
        VelmorRunnerFiles::Locations l;
        l.scriptsFolder = scripts;
        l.resourcesFolder = resources;
        l.sweepProgram = sweep;
        return VelmorRunnerFiles(l);
    }
};

// From the first changed file on, nothing is repaired between the steps. Each new damage is added
// to the earlier ones and must take over the reason, which fixes the order of precedence: guard,
// sweep, moved program, missing runner.py, differing content.
TEST(VelmorRunnerFiles, InstallThenEveryStateInOrder) {
    Package p;
    auto files = p.files();
    EXPECT_EQ(files.helperState(std::nullopt).kind, VelmorHelperState::Kind::NotInstalled);
    EXPECT_EQ(files.helperLine(std::nullopt), "This needs the helper (step 3).");
    // No value means success; a failure comes back as a sentence.
    EXPECT_EQ(files.installHelper(), std::nullopt);
    EXPECT_EQ(files.helperState(std::nullopt).kind, VelmorHelperState::Kind::Ready);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat((p.scripts + "/velmor-sweep").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((p.scripts + "/velmor-runner.py").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((p.scripts + "/velmor-guard").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The version passed in is compared with the bundled one: 3 against 4 asks for an update, 4
    // against 4 gives no line at all.
    EXPECT_EQ(files.helperLine(3),
              "The helper needs updating first: it is version 3, this Velmor needs 4. Click "
              "Update the Helper.");
    EXPECT_EQ(files.helperLine(4), std::nullopt);

    // This file carries no version, so the difference can only be found by comparing contents.
    writeFile(p.scripts + "/velmor-tools", "#!/bin/sh\n# changed\n");
    EXPECT_EQ(files.helperState(std::nullopt).reason, "it is from another build of Velmor");
    ::unlink((p.scripts + "/velmor-runner.py").c_str());
    EXPECT_EQ(files.helperState(std::nullopt).reason, "its velmor-runner.py is missing");

    ::unlink(p.sweep.c_str());
    // The installed link still exists but now points at nothing, which is told apart from a link
    // that is gone, as in the next step.
    EXPECT_EQ(files.helperState(std::nullopt).reason, "Velmor moved since it was installed");
    ::unlink((p.scripts + "/velmor-sweep").c_str());
    EXPECT_EQ(files.helperState(std::nullopt).reason, "its sweep is missing");
    ::unlink((p.scripts + "/velmor-guard").c_str());
    EXPECT_EQ(files.helperState(std::nullopt).reason, "its guard is missing");
}

// "Velmor was uninstalled" only when the program is marked deleted and the package's runner files
// are gone with it: an upgrade replaces the program too but brings new files.
TEST(VelmorRunnerFiles, VelmorCountsAsRemovedOnlyWithItsProgramAndItsFilesGone) {
    // link is the text of the running program's link. Linux appends " (deleted)" to such a link
    // under /proc once the program's file has been unlinked.
    struct Case {
        const char* link;
        bool runnerThere;
        bool removed;
    } cases[] = {
        {"/usr/lib/velmor/velmor (deleted)", false, true},
        {"/usr/lib/velmor/velmor (deleted)", true, false},  // upgraded in place
        {"/usr/lib/velmor/velmor", false, false},           // files gone, program still there
        {"/usr/lib/velmor/velmor", true, false},
        {"", false, false},  // unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmorRunnerFiles::removedRule(c.link, c.runnerThere), c.removed)
            << c.link << c.runnerThere;

    Package p;
    std::string link = p.root + "/bin/velmor";
    VelmorRunnerFiles::Locations l;
    l.scriptsFolder = p.scripts;
    l.resourcesFolder = p.resources;
    l.sweepProgram = p.sweep;
    // Captures link by reference, so changing the string below changes what files sees without
    // building it again.
    l.programLink = [&link] { return link; };
    VelmorRunnerFiles files(l);
    EXPECT_FALSE(files.velmorRemoved());
    link += " (deleted)";
    // The mark alone is not enough while the package's runner is still there. Only the unlink
    // below completes the condition.
    EXPECT_FALSE(files.velmorRemoved());
    EXPECT_FALSE(files.helperState(std::nullopt).removed);
    ::unlink((p.resources + "/runner/velmor-runner").c_str());
    EXPECT_TRUE(files.velmorRemoved());
    EXPECT_FALSE(p.files().velmorRemoved());  // without a program link nothing is ever removed
    // The helper's state and line say that Velmor went, not that the helper is out of date.
    EXPECT_TRUE(files.helperState(std::nullopt).removed);
    const auto line = files.helperLine(std::nullopt);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("Velmor was uninstalled. ")) << *line;
    // An uninstalled package has no newer helper to offer, so the line must not send the person to
    // the update button.
    EXPECT_EQ(line->find("Update the Helper"), std::string::npos) << *line;
}

// Views that could not run without the files (the scheduled jobs' list) are told once they are in,
// and only then.
TEST(VelmorRunnerFiles, AnInstallThatPlacedTheFilesIsTold) {
    Package p;
    auto files = p.files();
    int told = 0;
    // The slot runs directly inside installHelper, so the count can be checked right after the
    // call without an event loop.
    QObject::connect(&files, &VelmorRunnerFiles::filesPlaced, [&] { ++told; });
    ASSERT_EQ(files.installHelper(), std::nullopt);
    EXPECT_EQ(told, 1);
    ::unlink((p.resources + "/runner/velmor-runner.py").c_str());
    // With a package file missing the install fails, and the count must stay at 1 although the
    // earlier installation is still in place.
    EXPECT_NE(files.installHelper(), std::nullopt);
    EXPECT_EQ(told, 1);
}

TEST(VelmorRunnerFiles, ExtraPyIsNoDifferenceAndTheNextInstallRemovesIt) {
    Package p;
    auto files = p.files();
    ASSERT_EQ(files.installHelper(), std::nullopt);
    writeFile(p.scripts + "/old.py", "x", 0644);
    // A leftover .py file does not affect the state. The comparison covers the files that belong
    // to the helper, not everything in the folder.
    EXPECT_EQ(files.helperState(std::nullopt).kind, VelmorHelperState::Kind::Ready);
    ASSERT_EQ(files.installHelper(), std::nullopt);
    EXPECT_NE(::access((p.scripts + "/old.py").c_str(), F_OK), 0);
}

TEST(VelmorRunnerFiles, PackageProblemsAreRefusedBeforeCopying) {
    Package p;
    ::unlink((p.resources + "/runner/velmor-runner.py").c_str());
    auto files = p.files();
    EXPECT_EQ(files.installHelper(), "This copy of Velmor is missing a runner file. Download Velmor again.");
    // The check comes before any writing: not even the scripts folder has been made.
    EXPECT_NE(::access(p.scripts.c_str(), F_OK), 0);
    // With no locations set there is no package to look in, which gets a sentence of its own,
    // different from the one for a single missing file.
    VelmorRunnerFiles::Locations none;
    EXPECT_EQ(VelmorRunnerFiles(none).installHelper(),
              "This copy of Velmor has no helper inside it. Download Velmor again.");
    EXPECT_FALSE(VelmorRunnerFiles(none).installed());
}

TEST(VelmorRunnerFiles, FailedPlacingLeavesTheOldRunnerWorking) {
    Package p;
    auto files = p.files();
    ASSERT_EQ(files.installHelper(), std::nullopt);
    // The positions matter here: 0 is the runner, 2 the sweep and 3 the tools. Reordering
    // helperFiles would make the edits below hit other entries.
    auto list = VelmorRunnerFiles::helperFiles(p.resources, p.sweep);
    list[2].source = p.root + "/missing";  // the sweep is linked whatever its target
    // This is the source that makes place fail. The runner comes earlier in the list and is
    // readable, so a copy made straight into the folder would already have replaced it.
    list[3].source = p.root + "/missing-tools";
    writeFile(p.resources + "/runner/velmor-runner", "#!/bin/sh\nRUNNER_VERSION = 5\n");
    list[0].source = p.resources + "/runner/velmor-runner";
    EXPECT_FALSE(VelmorRunnerFiles::place(list, p.scripts).isOk());
    std::ifstream in(p.scripts + "/velmor-runner");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Still version 4: a failure part way through leaves the installed set as it was.
    EXPECT_NE(text.find("RUNNER_VERSION = 4"), std::string::npos);
    EXPECT_TRUE(files.installed());
    // The installed copy keeps its own version while the bundle's is newer.
    EXPECT_EQ(files.installedVersion(), 4);
    EXPECT_EQ(files.bundledVersion(), 5);
}

TEST(VelmorRunnerFiles, PlacingSwapsTheWholeSetEvenOverAnOddOldFolder) {
    Package p;
    auto files = p.files();
    ASSERT_EQ(files.installHelper(), std::nullopt);
    // A folder where a file goes used to stop the renames half way, with some files new.
    ::unlink((p.scripts + "/velmor-tools").c_str());
    ::mkdir((p.scripts + "/velmor-tools").c_str(), 0700);
    // The file inside makes the folder non-empty, so neither a rename over it nor a plain rmdir
    // would get it out of the way.
    writeFile(p.scripts + "/velmor-tools/inside", "x");
    writeFile(p.resources + "/runner/velmor-runner", "#!/bin/sh\nRUNNER_VERSION = 5\n");
    ASSERT_TRUE(
        VelmorRunnerFiles::place(VelmorRunnerFiles::helperFiles(p.resources, p.sweep), p.scripts).isOk());
    std::ifstream in(p.scripts + "/velmor-runner");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("RUNNER_VERSION = 5"), std::string::npos);
    // Ready also means the odd folder was replaced by the real tools file.
    EXPECT_EQ(files.helperState(std::nullopt).kind, VelmorHelperState::Kind::Ready);
    struct stat st {};
    ASSERT_EQ(::stat(p.scripts.c_str(), &st), 0);
    // The folder that was swapped in is open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing is left beside the folder.
    QDir root(QString::fromStdString(p.root));
    // Hidden entries are listed as well, so a leftover working folder with a leading dot would be
    // noticed.
    EXPECT_EQ(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"bin", "scripts", "share"}));
}

TEST(VelmorRunnerFiles, RunnerVersionTakesTheFirstLineOnly) {
    // Blanks after the number are accepted.
    EXPECT_EQ(VelmorRunnerFiles::runnerVersion("x\nRUNNER_VERSION = 41  \n"), 41);
    // The first line that starts like a version decides. Its 41a is malformed, and the good line
    // after it is not tried.
    EXPECT_EQ(VelmorRunnerFiles::runnerVersion("RUNNER_VERSION = 41a\nRUNNER_VERSION = 2\n"), std::nullopt);
    EXPECT_EQ(VelmorRunnerFiles::runnerVersion("RUNNER_VERSION=3\n"), std::nullopt);
    // A sign is allowed, and the line needs no newline at its end.
    EXPECT_EQ(VelmorRunnerFiles::runnerVersion("RUNNER_VERSION = -2"), -2);
}

// Sets or clears an environment variable for one scope, putting back what was there.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer getenv returned. Passing no value removes the variable for the scope.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* was = std::getenv(name)) m_was = was;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_was)
            ::setenv(m_name, m_was->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Kept as a bare pointer, so the name must outlive the object; the string literals used here
    // do.
    const char* m_name;
    // No value means the variable was not set before, in which case the destructor removes it
    // instead of setting it to an empty text.
    std::optional<std::string> m_was;
};

TEST(VelmorRunnerFiles, InstalledLocationsTakeTheResourceFolderNamedInTheEnvironment) {
    Package p;  // its share/ holds runner/
    QTemporaryDir other;
    const std::string bare = other.path().toStdString();  // no runner/ inside
    const std::string linked = bare + "/linked";
    ASSERT_EQ(::symlink(p.resources.c_str(), linked.c_str()), 0);
    // What is found without the variable depends on the machine, so it is measured here instead of
    // being written down as a constant.
    std::optional<std::string> fallback;
    {
        ScopedEnv unset("VELMOR_RESOURCES", std::nullopt);
        fallback = VelmorRunnerFiles::installedLocations().resourcesFolder;
    }
    // If both were the same folder, the cases below could not tell an accepted value from an
    // ignored one.
    ASSERT_NE(fallback, p.resources);
    // The temporary folder may itself be reached through a link, so the expected path is resolved
    // too.
    const std::string real = QDir(QString::fromStdString(p.resources)).canonicalPath().toStdString();

    struct Case {
        const char* what;
        std::optional<std::string> value;
        std::optional<std::string> expected;
    } cases[] = {
        {"unset", std::nullopt, fallback},
        {"empty", std::string(), fallback},
        {"a folder without the runner files", bare, fallback},
        {"a missing folder", bare + "/gone", fallback},
        {"the package's folder", p.resources, real},
        {"a link to it, resolved", linked, real},
    };
    for (const Case& c : cases) {
        // Must be in place before installedLocations runs, since that is where the variable is
        // read. It is undone at the end of each round.
        ScopedEnv env("VELMOR_RESOURCES", c.value);
        VelmorRunnerFiles files(VelmorRunnerFiles::installedLocations());
        EXPECT_EQ(files.resourcesFolder(), c.expected) << c.what;
        // The fallback's contents are unknown, so the script and its version 4 are checked only
        // where the package was chosen.
        if (c.expected == real) {
            EXPECT_EQ(files.bundledScript(), real + "/runner/velmor-runner") << c.what;
            EXPECT_EQ(files.bundledVersion(), 4) << c.what;
        }
    }
}

}  // namespace
}  // namespace velmor
