/*
 * Does the disk work around Claude Code's settings file: creates folders, installs the relay
 * program, restores a backup and moves clashing skills out of the way. The methods share no state;
 * what they need comes in as paths and goes back as a Status, Result, list or bool. For clashes
 * the order is findClashes, then moveAside once per name, with the target folder already created,
 * because moveAside does not create it. Settings are read and written through ClaudeSettingsFile.
 */
#include "Velmor/hookinstall/HookInstallerFiles.h"

#include "shared/files/PrivateFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

namespace velmor {
namespace {

constexpr unsigned kFolderMode = 0700;

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The last two
// results are the ones at which the recursion in makeFolders stops.
std::string filesDirName(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string errorText(int err) {
    return std::strerror(err);
}

// "Could not copy the hook relay into ~/.claude/velmor: Permission denied." style sentences.
Status failed(const std::string& what, int err) {
    // The errno value picks the kind of Status as well as the wording, so callers can tell a
    // missing file from a refused one without parsing the text.
    std::string text = what + ": " + errorText(err) + ".";
    return err == ENOENT                     ? Status::notFound(text)
           : (err == EACCES || err == EPERM) ? Status::denied(text)
                                             : Status::io(text);
}

// A folder that cannot be opened looks the same as an empty one. The names come in whatever order
// readdir gives, so callers must sort them if order matters.
std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

}  // namespace

Status HookInstallerFiles::makeFolders(const std::string& path) {
    if (path.empty() || path == "/" || path == ".") return Status::ok();
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted as a folder.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Status::ok();
        return Status::io(path + " is not a folder.");
    }
    // Parents come first, since mkdir creates one level only. For "/h/x/y" with only "/h" present,
    // the calls go down to "/h", then create "/h/x" and "/h/x/y" on the way back.
    if (Status parent = makeFolders(filesDirName(path)); !parent) return parent;
    // EEXIST is accepted because another process may create the folder between the stat above and
    // this call.
    if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return failed("Could not create " + path, errno);
    return Status::ok();
}

Status HookInstallerFiles::writeRelay(const std::string& claudeDir, const std::string& relaySource) {
    const std::string folder = claudeDir + "/velmor";
    if (Status made = makeFolders(folder); !made) return made;
    if (relaySource.empty()) return Status::notFound("The file doesn't exist.");

    struct stat st {};
    // The source must be a regular file that this process may execute; anything else is reported
    // as a missing relay before the installed copy is touched.
    if (::stat(relaySource.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(relaySource.c_str(), X_OK) != 0)
        return Status::notFound(kMissingRelay);
    auto bytes = ClaudeSettingsFile::readBytes(relaySource);
    if (!bytes) return failed("Could not read the hook relay", errno);

    // A failed write returns here, so the old Python script is deleted only once its replacement
    // is in place.
    if (Status written = writeFileAtomic(folder + "/velmor-hook", *bytes, kRelayMode); !written)
        return written;
    ::unlink((folder + "/velmor-hook.py").c_str());
    return Status::ok();
}

Result<std::optional<std::string>> HookInstallerFiles::restoreBackup(
    const std::string& backupPath, const std::string& claudeDir,
    const ClaudeSettingsFile::WriteOptions& options) {
    auto backup = ClaudeSettingsFile::readBytes(backupPath);
    if (!backup) return Status::io(errorText(errno) + ".");
    const std::string settings = claudeDir + "/settings.json";
    // The present bytes are read before the write and passed to it together with the backup's
    // bytes.
    std::optional<std::string> current = ClaudeSettingsFile::readBytes(settings);
    auto written = ClaudeSettingsFile::write(*backup, settings, current, options);
    if (!written) return Status::io(written.failure().message());
    return written.value();
}

std::string HookInstallerFiles::asideFolder(const std::string& claudeDir,
                                            std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::array<char, 32> day{};
    // n is the length without the terminating zero, 10 for a date such as 2001-02-03. Moves on the
    // same local day therefore share one folder.
    std::size_t n = std::strftime(day.data(), day.size(), "%Y-%m-%d", &local);
    return claudeDir + "/skills-moved-by-velmor-" + std::string(day.data(), n);
}

std::vector<std::string> HookInstallerFiles::findClashes(const std::string& claudeDir,
                                                         const std::string& userFolder) {
    std::set<std::string> engine;
    for (auto& name : listNames(userFolder + "/engine/skills")) {
        if (name.front() == '.') continue;
        // The length test must come first: for a shorter name, size() - 3 would wrap round and
        // compare would throw.
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0) continue;
        engine.insert(std::move(name));
    }
    std::vector<std::string> clashes;
    for (auto& name : listNames(claudeDir + "/skills"))
        if (engine.count(name)) clashes.push_back(std::move(name));
    std::sort(clashes.begin(), clashes.end());
    return clashes;
}

bool HookInstallerFiles::moveAside(const std::string& claudeDir, const std::string& name,
                                   const std::string& asideFolder) {
    // The name is joined into two paths, so a slash or ".." could reach outside the skills folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    const std::string from = claudeDir + "/skills/" + name;
    const std::string to = asideFolder + "/" + name;
    struct stat st {};
    // lstat does not follow links, so even a dangling link at the target counts as occupied.
    if (::lstat(to.c_str(), &st) == 0) return false;
    // RENAME_NOREPLACE closes the gap between the check above and the move.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that the file system or kernel does not support the flag, and only
    // then is a plain rename tried. Others, such as EEXIST for a taken target, end the move.
    if (errno != EINVAL && errno != ENOSYS) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace velmor
