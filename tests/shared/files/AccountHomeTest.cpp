/*
 * Checks when testAccountHome accepts the folder named by the test variable, and that
 * accountHomeFolder follows its answer. Each case starts from a newly built valid home, applies
 * its spoil step and then asks both functions. Environment variables belong to the whole process,
 * so Env objects put the two that change back at the end.
 */
#include "shared/files/AccountHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/shared/link/LinkTestSupport.h"

namespace velmor {
namespace {

// Remembers a variable and restores it on destruction, also when an ASSERT leaves the test early.
// An unset variable is kept as an empty optional, apart from one set to "", and is unset again.
class Env {
public:
    Env(const char* name) : m_name(name) {
        // Copied into a string, because a later setenv may overwrite what getenv points to.
        if (const char* v = std::getenv(name)) m_old = v;
    }
    ~Env() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object.
    const char* m_name;
    std::optional<std::string> m_old;
};

// The test home moves the account's home only when every condition holds; each case breaks one.
TEST(AccountHome, ATestHomeCountsOnlyWhenItIsTheTestsOwn) {
    Env keepHome("HOME");
    Env keepTest(kTestAccountHomeVariable);
    test::TempFolder dir;
    const std::string home = dir / "home";
    const std::string other = dir / "other";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        bool honoured;
    };
    const Case cases[] = {
        {"every condition holds", [] {}, true},
        {"HOME names another folder", [&] { ::setenv("HOME", other.c_str(), 1); }, false},
        {"a relative name", [&] { ::setenv(kTestAccountHomeVariable, "home", 1); }, false},
        {"the folder others may read", [&] { ::chmod(home.c_str(), 0755); }, false},
        {"no marker", [&] { ::unlink((home + "/" + kTestHomeMarker).c_str()); }, false},
        {"the marker a link",
         [&] {
             ::unlink((home + "/" + kTestHomeMarker).c_str());
             // A failing ASSERT here returns from the lambda alone; the case's checks still run.
             ASSERT_EQ(::symlink((other + "/m").c_str(), (home + "/" + kTestHomeMarker).c_str()), 0);
         },
         false},
        {"the named folder a link to the test's home",
         [&] {
             // Both variables name the link and so agree with each other, which leaves the link
             // itself as the ground for refusal.
             const std::string link = dir / "link";
             ASSERT_EQ(::symlink(home.c_str(), link.c_str()), 0);
             ::setenv(kTestAccountHomeVariable, link.c_str(), 1);
             ::setenv("HOME", link.c_str(), 1);
         },
         false},
    };
    for (const auto& c : cases) {
        // Rebuilding from nothing undoes the last case's spoiling, such as the 0755 mode or the
        // removed marker.
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(other);
        std::filesystem::remove(dir / "link");
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
        // Gives the marker link a real file to point at, so that case is not one of a dangling
        // link.
        std::ofstream(other + "/m") << "";
        std::ofstream(home + "/" + kTestHomeMarker) << "";
        ::setenv("HOME", (home + "/").c_str(), 1);
        ::setenv(kTestAccountHomeVariable, home.c_str(), 1);
        // HOME now ends in a slash and the test variable does not, so the valid case also shows
        // that this difference does not count.
        c.spoil();
        EXPECT_EQ(testAccountHome(), c.honoured ? std::optional<std::string>(home) : std::nullopt) << c.what;
        if (c.honoured)
            EXPECT_EQ(accountHomeFolder(), home) << c.what;
        else
            EXPECT_NE(accountHomeFolder(), home) << c.what;
    }
    ::unsetenv(kTestAccountHomeVariable);
    EXPECT_FALSE(testAccountHome());
}

}  // namespace
}  // namespace velmor
