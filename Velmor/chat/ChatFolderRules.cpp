/*
 * Decides by path text alone whether a folder may be given to the chat's AI. folderRefusal() tests
 * from the broadest rule to the narrowest and returns the first sentence that fits; the closed
 * places come from its caller, for which baselineClosed() makes the home's list. Nothing here
 * reads the disk, so links and ".." are not resolved.
 */
#include "Velmor/chat/ChatFolderRules.h"

#include <cstdlib>

namespace velmor::ChatFolderRules {
namespace {

// Only an absolute path counts; an unset, empty or relative value gives the fallback.
std::string xdgOr(const char* variable, const std::string& fallback) {
    const char* v = std::getenv(variable);
    return v && *v == '/' ? std::string(v) : fallback;
}

// "/home/me" gives "/home"; "/me", and a path without a slash, give "/".
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool within(const std::string& path, const std::string& place) {
    if (path == place) return true;
    // The closing slash keeps neighbours apart: "/home/me/.ssh-old" is not inside "/home/me/.ssh".
    const std::string prefix = !place.empty() && place.back() == '/' ? place : place + "/";
    return path.rfind(prefix, 0) == 0;
}

std::vector<std::string> baselineClosed(const std::string& home) {
    static const char* const kNames[] = {
        ".ssh", ".aws", ".gnupg", ".netrc", ".git-credentials", ".config/gh", ".config/git/credentials",
        ".docker", ".kube", ".npmrc", ".pypirc", ".claude", ".claude.json", ".codex", ".local/bin", ".zshrc",
        ".zprofile", ".bash_profile",
        // Secrets.
        ".local/share/keyrings", ".local/share/kwalletd", ".password-store", ".pki", ".config/gcloud",
        ".azure",
        // Start-up and shell files.
        ".config/autostart", ".config/systemd/user", ".config/environment.d", ".bashrc", ".profile",
        ".bash_login", ".zshenv", ".config/fish", ".xprofile", ".xsessionrc", ".pam_environment",
        // Mail and browsers.
        ".thunderbird", ".local/share/evolution", ".config/evolution", ".mozilla", ".config/google-chrome",
        ".config/chromium", ".config/BraveSoftware", ".config/microsoft-edge", ".var/app", "snap"};
    std::vector<std::string> out;
    for (auto name : kNames) out.push_back(home + "/" + name);
    out.push_back(xdgOr("XDG_DATA_HOME", home + "/.local/share") + "/velmor");
    out.push_back(xdgOr("XDG_STATE_HOME", home + "/.local/state") + "/velmor");
    out.push_back(xdgOr("XDG_CONFIG_HOME", home + "/.config") + "/velmor");
    out.push_back(xdgOr("XDG_CACHE_HOME", home + "/.cache") + "/velmor");
    return out;
}

std::optional<std::string> folderRefusal(const std::string& folder, const std::string& home,
                                         const std::vector<std::string>& closed) {
    // The last test refuses every folder above the home, however deep the home lies: for
    // "/srv/people/me" that includes "/srv".
    if (folder == "/" || folder == parentOf(home) || folder == home || within(home, folder))
        return kWholeComputer;
    // Tested before the closed places, so "~/.config/gh" gets the system sentence although
    // baselineClosed() lists it too.
    for (auto sub : {"/.config", "/.local", "/.cache"}) {
        if (within(folder, home + sub)) return kSystemFolder;
    }
    for (auto sys : {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib64", "/boot", "/dev", "/proc", "/sys",
                     "/run", "/var", "/root", "/snap"}) {
        if (within(folder, sys)) return kSystemFolder;
    }
    for (const auto& place : closed) {
        if (within(folder, place)) return kClosedFolder;
    }
    return std::nullopt;
}

}  // namespace velmor::ChatFolderRules
