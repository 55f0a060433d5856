// The home a test program makes for itself when it is run by hand: the one ctest's wrapper gives,
// made only when the process has none, and gone afterwards without touching what it links to.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VelmorBuildPaths.h"
#include "shared/files/AccountHome.h"
#include "tests/support/PrivateTestHome.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using test::privateHomeEnvironment;
using test::PrivateTestHome;

// Keeps an unset variable (nullopt) apart from one set to an empty string, which restoring and
// comparing both depend on.
std::optional<std::string> env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The variables a private home sets, as they were, put back when it goes.
class SavedEnvironment {
public:
    // Only the names matter here, so any path will do as the home.
    SavedEnvironment() {
        for (const auto& [name, value] : privateHomeEnvironment("/x")) m_saved.emplace_back(name, env(name));
    }
    // Declare this before a PrivateTestHome: locals go in reverse order, so the home is removed
    // first and the variables are put back after it.
    ~SavedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // A nullopt value marks a variable that was not set, so the destructor removes it instead of
    // setting it empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// lstat looks at a link itself and not at its target. A missing path gives 0, which matches none
// of the expected modes; the mask drops the file type, so 040700 becomes 0700.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Everything ctest's wrapper hands the program it runs, by name, from a bare environment that has
// each variable the wrapper takes away.
std::map<std::string, std::string> wrapperEnvironment() {
    // HOME starts as a folder that is not there, so a wrapper that leaves it alone is noticed.
    std::string command = "env -i PATH=/usr/bin:/bin HOME=/nonexistent";
    // An entry without a value is one the wrapper has to remove. It is set to "session" first, as
    // its absence afterwards would otherwise prove nothing.
    for (const auto& [name, value] : privateHomeEnvironment("/x"))
        if (!value) command += " " + name + "=session";
    command += " sh " VELMOR_SOURCE_DIR "/tests/support/private-home.sh env";
    std::map<std::string, std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // Splits at the first equals sign, since a value may contain more of them.
        const auto eq = text.find('=');
        if (eq != std::string::npos) out[text.substr(0, eq)] = text.substr(eq + 1);
    }
    ::pclose(pipe);
    return out;
}

TEST(PrivateTestHome, GivesTheEnvironmentCtestsWrapperGives) {
    auto wrapper = wrapperEnvironment();
    // Also catches a pipe that could not be opened, which gives an empty map.
    ASSERT_TRUE(wrapper.count("HOME")) << "the wrapper did not run";
    const std::string home = wrapper["HOME"];
    EXPECT_NE(home, "/nonexistent");
    // Asked with the wrapper's own home, so that paths built below it compare equal.
    for (const auto& [name, value] : privateHomeEnvironment(home)) {
        if (value)
            EXPECT_EQ(wrapper[name], *value) << name;
        else
            EXPECT_FALSE(wrapper.count(name)) << name << " is left as the session has it";
        // Erasing what was compared leaves the variables that only the wrapper sets, which the
        // loop at the end reports. The two lists are so checked in both directions.
        wrapper.erase(name);
    }
    // What is left is the shell's own; a variable the wrapper gains must be given here too.
    for (const char* own : {"PATH", "PWD", "OLDPWD", "SHLVL", "_"}) wrapper.erase(own);
    for (const auto& [name, value] : wrapper)
        ADD_FAILURE() << name << "=" << value << " is not given by hand";
}

TEST(PrivateTestHome, MakesOneOnlyWhenTheProcessHasNone) {
    const test::TempFolder other;
    // The marker makes a home count as private only when it agrees with HOME. The first row keeps
    // the marker the process already has, the second removes it and the third points it elsewhere.
    const struct {
        const char* name;
        std::optional<std::string> named;  // VELMOR_TEST_ACCOUNT_HOME; the current value when unset
        bool makes;
    } cases[] = {
        {"the home ctest's wrapper gave", env(kTestAccountHomeVariable), false},
        {"no marker", std::nullopt, true},
        {"a marker naming another folder than HOME", other.path(), true},
    };
    // The first row needs a marker and a home that match already, so the test stops here without
    // them.
    ASSERT_TRUE(testAccountHome()) << "these run in a private home";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored at the end of every round, including the one left by `continue`, so each case
        // starts from the same variables.
        const SavedEnvironment saved;
        if (c.named)
            ::setenv(kTestAccountHomeVariable, c.named->c_str(), 1);
        else
            ::unsetenv(kTestAccountHomeVariable);
        const auto before = env("HOME");
        // Declared outside the inner block, as the path is checked again after the home is gone.
        std::string made;
        {
            const PrivateTestHome home;
            made = home.made();
            EXPECT_EQ(!made.empty(), c.makes);
            // Nothing made means nothing changed: HOME has to be the same as before.
            if (!c.makes) {
                EXPECT_EQ(env("HOME"), before);
                continue;
            }
            EXPECT_EQ(testAccountHome(), made);
            for (const auto& [name, value] : privateHomeEnvironment(made))
                EXPECT_EQ(env(name), value) << name;
            EXPECT_EQ(modeOf(made), 0700u);
            EXPECT_EQ(modeOf(made + "/.run"), 0700u);
            EXPECT_TRUE(fs::is_regular_file(made + "/.test-fonts/fonts.conf"));
            // Nothing opens files but what a test puts in its home.
            EXPECT_FALSE(fs::is_symlink(made + "/.test-desktop/share/applications"));
            // Counts the entries in the folder: exactly one.
            EXPECT_EQ(std::distance(fs::directory_iterator(made + "/.test-desktop/share/applications"),
                                    fs::directory_iterator()),
                      1);
            // A link to a system folder, which is why the last check makes sure /usr/share/mime
            // outlived the removal.
            EXPECT_TRUE(fs::is_symlink(made + "/.test-desktop/share/mime"));
            // A test that took its own rights away still leaves nothing behind.
            fs::create_directories(made + "/locked/inner");
            ::chmod((made + "/locked").c_str(), 0500);
        }
        // The locked folder had lost its write permission, so removal has to give that back before
        // it can delete what is inside.
        EXPECT_FALSE(fs::exists(made));
        EXPECT_TRUE(fs::is_directory("/usr/share/mime")) << "removing the home followed its links";
    }
}

TEST(PrivateTestHome, AForkedChildLeavesItToItsParent) {
    const SavedEnvironment saved;
    ::unsetenv(kTestAccountHomeVariable);
    // Held by pointer, so that parent and child can each destroy their copy at a chosen moment.
    auto home = std::make_unique<PrivateTestHome>();
    const std::string made = home->made();
    ASSERT_FALSE(made.empty());
    const pid_t child = ::fork();
    if (child == 0) {
        // Runs the destructor in the child, where it must leave the folder alone. _exit then skips
        // the exit handlers and the rest of the test run copied by the fork.
        home.reset();
        ::_exit(0);
    }
    int status = 0;
    // The child has to be finished before the folder is checked, or the check could pass too
    // early.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::is_directory(made));
    // The same call in the process that made the home does remove it.
    home.reset();
    EXPECT_FALSE(fs::exists(made));
}

// Needs a real process for each signal, because the signal has to end it.
TEST(PrivateTestHome, AnInterruptedProgramLeavesNoHomeBehind) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        // Carries the folder's name from the child, as only the child knows it.
        int path[2];
        ASSERT_EQ(::pipe(path), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::unsetenv(kTestAccountHomeVariable);
            // Made after the fork, so the child is the owner and its handling of the signal has to
            // clean up. The variable is unset in the child alone, so the parent has nothing to
            // restore.
            const PrivateTestHome home;
            // The newline tells the parent where the name ends, as the child keeps its end of the
            // pipe open.
            const std::string made = home.made() + "\n";
            if (::write(path[1], made.data(), made.size()) != static_cast<ssize_t>(made.size())) ::_exit(3);
            // pause returns after a handled signal, hence the loop; the child must leave through
            // the signal only.
            for (;;) ::pause();
        }
        ::close(path[1]);
        // The parent has closed its own write end by now, so if the child dies early the read ends
        // and the name stays empty, instead of blocking for good.
        std::string made;
        char c;
        while (::read(path[0], &c, 1) == 1 && c != '\n') made += c;
        ::close(path[0]);
        ASSERT_FALSE(made.empty());
        // Checked before the signal is sent, so that the absence afterwards means something.
        EXPECT_TRUE(fs::is_directory(made));
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Cleaning up must not turn the signal into a normal exit: whoever started the program
        // still sees which signal ended it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the signal still ends it";
        EXPECT_FALSE(fs::exists(made));
    }
}

}  // namespace
}  // namespace velmor
