#pragma once
// Finds, after the fact, the git folders below a session's write roots that are new or whose
// code-running parts changed since the session began: whatever their name and depth, made by a
// tool whose text the guard could not read (a glob, a script). Claude Code's sandbox keeps
// read-only only the exact paths it was given at the start, so a folder made during the session
// is seen here or nowhere.
//
// Cheap on a large unchanged tree: it remembers each folder's change time and list of subfolders,
// so a look costs one lstat per folder, and reads a folder again only when its own entries
// changed. A look is bounded by time, not by entries; one that runs out says so, the folders it
// did not reach keep what was remembered of them, and the next look starts with them. Folders the first look
// did not reach count as new when a later look finds git folders in them: the safe side.
//
// A value; one thread at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmor {

class GitFolderLook {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kBudget{5000};

    struct Found {
        // The git folders new or changed since the last look, sorted.
        std::vector<std::string> folders;
        // The look ran out of time before it reached every folder.
        bool stoppedEarly = false;
        std::size_t looked = 0;  // folders looked at
    };

    explicit GitFolderLook(std::vector<std::string> roots, std::chrono::milliseconds budget = kBudget,
                           Clock clock = {});

    // Remembers the git folders as they are now; reports none.
    Found begin();
    // The git folders that are new or changed since begin() or the look before, which are then
    // remembered as they are now: each change is reported once.
    Found look();
    // The print of `folder` when begin() ran; nothing when it was no git folder then.
    std::optional<std::string> printAtBegin(const std::string& folder) const;

    // The text that changes when a part through which git runs code changes: settings, hooks, the
    // pointer to a shared folder, attributes. Empty when none is there.
    static std::string print(const std::string& gitFolder);

private:
    struct Folder {
        long long seconds = 0;
        long nanos = 0;
        unsigned long long inode = 0;
        bool git = false;
        std::vector<std::string> below;
    };

    Found walk(bool report);

    std::vector<std::string> m_roots;
    std::chrono::milliseconds m_budget;
    Clock m_clock;
    bool m_begun = false;
    std::vector<std::string> m_rest;  // the folders a look that ran out of time did not reach
    std::unordered_map<std::string, Folder> m_folders;
    std::unordered_map<std::string, std::string> m_prints;   // git folder → print
    std::unordered_map<std::string, std::string> m_atBegin;  // git folders when begin() ran
};

}  // namespace velmor
