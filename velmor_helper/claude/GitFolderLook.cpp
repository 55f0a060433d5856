#include "velmor_helper/claude/GitFolderLook.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "shared/files/PrivateFiles.h"
#include "velmor_helper/guard/GuardRules.h"

namespace velmor {

namespace {

constexpr std::size_t kPartBytes = 65536;
// A folder changed this close to a look may change again within the same tick of the file
// system's clock without its time moving: it is read again at the next look.
constexpr long long kRacySeconds = 2;

std::vector<std::string> foldersIn(const std::string& folder) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) out.push_back(path);
    }
    ::closedir(dir);
    return out;
}

}  // namespace

GitFolderLook::GitFolderLook(std::vector<std::string> roots, std::chrono::milliseconds budget, Clock clock)
    : m_roots(std::move(roots)), m_budget(budget), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return std::chrono::steady_clock::now(); };
}

std::string GitFolderLook::print(const std::string& gitFolder) {
    std::string out;
    for (const char* part : {"config", "config.worktree", "commondir", "gitdir", "info/attributes"}) {
        const std::string path = gitFolder + "/" + part;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        auto text = readFileLimited(path, kPartBytes);
        if (text) {
            out += std::string(part) + "\n" + std::to_string(text->size()) + "\n" + *text + "\n";
        } else {
            // Too long to read whole, or not a plain file: its stat stands for it.
            out += std::string(part) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) +
                   " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
    }
    // Hooks are programs: any change of one, or a new one, changes the print.
    const std::string hooks = gitFolder + "/hooks";
    if (DIR* dir = ::opendir(hooks.c_str())) {
        std::vector<std::string> lines;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::lstat((hooks + "/" + name).c_str(), &st) != 0) continue;
            lines.push_back("hook " + name + " " + std::to_string(st.st_ino) + " " +
                            std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
        }
        ::closedir(dir);
        std::sort(lines.begin(), lines.end());
        for (const auto& line : lines) out += line + "\n";
    }
    return out;
}

GitFolderLook::Found GitFolderLook::begin() {
    m_folders.clear();
    m_prints.clear();
    m_rest.clear();
    auto found = walk(false);
    m_atBegin = m_prints;
    m_begun = true;
    return found;
}

GitFolderLook::Found GitFolderLook::look() {
    if (!m_begun) return begin();
    return walk(true);
}

std::optional<std::string> GitFolderLook::printAtBegin(const std::string& folder) const {
    auto found = m_atBegin.find(folder);
    if (found == m_atBegin.end()) return std::nullopt;
    return found->second;
}

GitFolderLook::Found GitFolderLook::walk(bool report) {
    Found found;
    const auto deadline = m_clock() + m_budget;
    const long long wallNow = static_cast<long long>(std::time(nullptr));
    std::unordered_map<std::string, Folder> folders;
    std::unordered_map<std::string, std::string> prints;
    // A look that ran out of time left the folders it had not reached: this one goes on with them,
    // so that on a tree too large for one look, looks in turn cover all of it.
    const bool fromRoots = m_rest.empty();
    std::vector<std::string> pending =
        fromRoots ? std::vector<std::string>(m_roots.rbegin(), m_roots.rend()) : std::move(m_rest);
    while (!pending.empty()) {
        if (found.looked % 64 == 0 && m_clock() > deadline) {
            found.stoppedEarly = true;
            break;
        }
        std::string path = std::move(pending.back());
        pending.pop_back();
        if (folders.count(path)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        ++found.looked;
        Folder folder;
        folder.seconds = st.st_mtim.tv_sec;
        folder.nanos = st.st_mtim.tv_nsec;
        folder.inode = st.st_ino;
        auto old = m_folders.find(path);
        const bool racy = old != m_folders.end() && wallNow - old->second.seconds < kRacySeconds;
        if (old != m_folders.end() && !racy && old->second.seconds == folder.seconds &&
            old->second.nanos == folder.nanos && old->second.inode == folder.inode) {
            folder.git = old->second.git;
            folder.below = old->second.below;
        } else {
            folder.git = GuardRules::looksLikeGitFolder(path);
            folder.below = foldersIn(path);
        }
        if (folder.git) {
            std::string now = print(path);
            auto before = m_prints.find(path);
            if (report && (before == m_prints.end() || before->second != now)) found.folders.push_back(path);
            prints.emplace(path, std::move(now));
        }
        for (auto at = folder.below.rbegin(); at != folder.below.rend(); ++at) pending.push_back(*at);
        folders.emplace(std::move(path), std::move(folder));
    }
    m_rest.clear();
    if (found.stoppedEarly) m_rest = std::move(pending);
    // Only a whole walk from the roots replaces what is remembered.
    if (found.stoppedEarly || !fromRoots) {
        // What this look did not reach stays as it was remembered.
        for (auto& [path, print] : m_prints)
            if (!folders.count(path)) prints.emplace(path, std::move(print));
        for (auto& [path, folder] : m_folders)
            if (!folders.count(path)) folders.emplace(path, std::move(folder));
    }
    m_folders = std::move(folders);
    m_prints = std::move(prints);
    std::sort(found.folders.begin(), found.folders.end());
    return found;
}

}  // namespace velmor
