#include "tests/support/PrivateTestHome.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "VelmorBuildPaths.h"
#include "shared/files/AccountHome.h"

namespace velmor::test {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void giveUp(const std::string& what) {
    std::fprintf(stderr, "test home: %s\n", what.c_str());
    std::_Exit(2);
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) giveUp("cannot write " + path.string());
}

// Every entry of `from` linked into `to` but those `skip` names: the system's folders as they are,
// less what the tests must not see.
template <typename Skip>
void linkEntries(const fs::path& from, const fs::path& to, Skip skip) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.' && !skip(name)) fs::create_directory_symlink(entry.path(), to / name, ec);
    }
}

// The desktop the wrapper gives for opening files: no programs listed, no choices of which opens
// what, no mail-capability files and no browser, so xdg-open and gio see only what a test puts in
// its home. D-Bus services, icons and the MIME database stay.
void makeDesktop(const fs::path& desktop) {
    fs::create_directories(desktop / "share/applications");
    fs::create_directories(desktop / "xdg");
    linkEntries("/usr/share", desktop / "share",
                [](const std::string& name) { return name == "applications"; });
    linkEntries("/etc/xdg", desktop / "xdg", [](const std::string& name) {
        return name.size() >= 13 && name.compare(name.size() - 13, 13, "mimeapps.list") == 0;
    });
    writeFile(desktop / "share/applications/mimeapps.list", "[Default Applications]\n");
    writeFile(desktop / "mailcap", "");
}

void removeHome(const std::string& home) {
    // A test may have taken its own rights away to see a failure; links are left as they are, so
    // nothing outside the home is changed.
    std::error_code ec;
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(home, ec);
}

// The home to remove when the program is interrupted, and the process that made it.
std::string g_interruptedHome;
pid_t g_interruptedOwner = 0;

// Ctrl-C on a test program run by hand leaves no home behind in the temporary folder.
void removeOnInterrupt(const std::string& home) {
    g_interruptedHome = home;
    g_interruptedOwner = ::getpid();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = [](int number) {
            if (::getpid() == g_interruptedOwner) removeHome(g_interruptedHome);
            ::signal(number, SIG_DFL);
            ::raise(number);
        };
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

std::vector<std::pair<std::string, std::optional<std::string>>> privateHomeEnvironment(
    const std::string& home) {
    const std::string desktop = home + "/.test-desktop";
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", home + "/.run"},
        {kTestAccountHomeVariable, home},
        {"FONTCONFIG_FILE", home + "/.test-fonts/fonts.conf"},
        {"XDG_DATA_DIRS", desktop + "/share"},
        {"XDG_CONFIG_DIRS", desktop + "/xdg"},
        {"MAILCAPS", desktop + "/mailcap"},
        {"BROWSER", "false"},
    };
    // The session's desktop, scale and theme choices are the developer's, not the tests'.
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR",
          "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "QT_AUTO_SCREEN_SCALE_FACTOR",
          "QT_ENABLE_HIGHDPI_SCALING", "GDK_SCALE", "GDK_DPI_SCALE", "GTK_THEME"})
        env.emplace_back(name, std::nullopt);
    return env;
}

PrivateTestHome::PrivateTestHome() {
    if (testAccountHome()) return;  // ctest's wrapper, or the program that started this one, made one
    std::error_code ec;
    std::string name = (fs::temp_directory_path(ec) / "velmor-test-home.XXXXXX").string();
    if (ec || !::mkdtemp(name.data())) giveUp("no temporary folder at " + name);
    m_home = fs::canonical(name).string();
    m_owner = ::getpid();
    const fs::path home(m_home);
    writeFile(home / kTestHomeMarker, "");
    // Commits made by tests need a name; the account's own configuration is not read.
    writeFile(home / ".gitconfig", "[user]\n\tname = Velmor Tests\n\temail = tests@velmor.invalid\n");
    if (::mkdir((m_home + "/.run").c_str(), 0700) != 0) giveUp("cannot make " + m_home + "/.run");
    // A font set of the tests' own, copied so that no program under test holds a file of the source
    // tree open.
    fs::create_directories(home / ".test-fonts");
    fs::copy_file(VELMOR_SOURCE_DIR "/tests/support/fonts.conf", home / ".test-fonts/fonts.conf", ec);
    if (ec) giveUp("cannot copy the tests' fonts.conf: " + ec.message());
    makeDesktop(home / ".test-desktop");
    for (const auto& [variable, value] : privateHomeEnvironment(m_home)) {
        if (value)
            ::setenv(variable.c_str(), value->c_str(), 1);
        else
            ::unsetenv(variable.c_str());
    }
    if (!testAccountHome()) giveUp(m_home + " is not taken for a test's home");
    removeOnInterrupt(m_home);
}

PrivateTestHome::~PrivateTestHome() {
    if (m_home.empty() || ::getpid() != m_owner) return;
    if (g_interruptedHome == m_home) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
        g_interruptedHome.clear();
    }
    removeHome(m_home);
}

}  // namespace velmor::test
