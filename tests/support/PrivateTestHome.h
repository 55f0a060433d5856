#pragma once
// A test program's own home, for a program run by hand. Under ctest each test runs inside
// tests/support/private-home.sh, which gives it a fresh home and XDG places; a developer who starts
// a test program directly has none, and the tests would read and write the account's own settings,
// data and sockets. Made first thing in main: when the process has no private home (the marker
// AccountHome checks), one is made the way the wrapper makes it and the process's environment
// points into it, so everything the tests start inherits it too; it is removed when this goes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

// The environment a private home at `home` gives a process, in the wrapper's terms: each variable
// with its value, or nullopt for one taken away.
std::vector<std::pair<std::string, std::optional<std::string>>> privateHomeEnvironment(
    const std::string& home);

class PrivateTestHome {
public:
    PrivateTestHome();
    ~PrivateTestHome();
    PrivateTestHome(const PrivateTestHome&) = delete;
    PrivateTestHome& operator=(const PrivateTestHome&) = delete;

    // The home this made, empty when the process already had one.
    const std::string& made() const { return m_home; }

private:
    std::string m_home;
    pid_t m_owner = 0;  // a forked child that returns through main leaves the home to its parent
};

}  // namespace velmor::test
