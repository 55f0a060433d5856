/*
 * Gathers the run names first, then handles each run in turn: its tagged processes are killed
 * before its folder tree is deleted, and its two canary files go last.
 */
#include "velmor_helper/core/LeftoverRuns.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "velmor_helper/claude/ClaudeCodeLaunch.h"
#include "velmor_helper/claude/ProcessTree.h"

namespace velmor {
namespace {

// Returning 0 keeps the walk going past an entry that could not be deleted; another value would
// end it there.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// lstat looks at the entry itself, so a link with this name is no regular file and stays.
void removeOwnFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid())
        ::unlink(path.c_str());
}

}  // namespace

// Accepts 8-4-4-4-12 digits, so the dashes sit at 8, 13, 18 and 23. Lower-case digits fail, and so
// do "." and "..".
bool LeftoverRuns::isRunName(const std::string& name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

int LeftoverRuns::clear(const std::string& sessionsFolder, const std::string& canaryFolder) {
    // Names are collected before anything is deleted, so the listing is not changed while it is
    // read. A folder that cannot be opened gives an empty list and a result of 0.
    std::vector<std::string> runs;
    if (DIR* dir = ::opendir(sessionsFolder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (isRunName(entry->d_name)) runs.push_back(entry->d_name);
        ::closedir(dir);
    }
    int removed = 0;
    for (const auto& run : runs) {
        // A run is tagged with its folder's name; a killed helper's run may still be running.
        ProcessTree::killTagged(std::string(ClaudeCodeLaunch::kRunTagName) + "=" + run);
        std::string folder = sessionsFolder + "/" + run;
        struct stat info {};
        // FTW_DEPTH hands over a folder's contents before the folder, which must be empty to be
        // removed; FTW_PHYS reports links instead of following them.
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            ::nftw(folder.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
            ++removed;
        }
        removeOwnFile(canaryFolder + "/velmor-run-" + run + ".open");
        removeOwnFile(canaryFolder + "/velmor-run-" + run + ".deny");
    }
    return removed;
}

}  // namespace velmor
