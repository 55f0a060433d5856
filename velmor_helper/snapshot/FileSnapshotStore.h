#pragma once
// The safety copies of the helper, in its "snapshots" folder: one copy per turn and folder, made
// just before a hosted session's first write there, kept seven days, and put back on undo without
// ever deleting or overwriting a file of the folder (a file that differs gets the copy's version
// beside it). A git repository of the person's own is copied as git objects into a private index
// and object store, with the repository's own objects as an alternate; any other folder is cloned
// file by file, within a budget in bytes and time.
//
// Every git and tar run has a deadline and its process group is killed past it. The store's lock
// covers only its bookkeeping, never a copy or a git run: a hung git stops its own capture at the
// bound, while captures of other folders and turns go on. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmor_helper/base/ProgramRun.h"
#include "velmor_helper/services/SnapshotStore.h"

namespace velmor {

// How long a capture and an undo may take, and how much a folder copy may write that it cannot clone.
struct SnapshotLimits {
    std::chrono::milliseconds capture{3000};  // the guard waits 3.5 s for its answer
    std::chrono::milliseconds undo{5000};
    std::uint64_t copyBytes = 256ull * 1024 * 1024;
};

// The programs a copy and an undo run; a test puts a stand-in in their place.
struct SnapshotPrograms {
    std::string git = "/usr/bin/git";
    std::string tar = "/usr/bin/tar";
};

class FileSnapshotStore final : public SnapshotStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::int64_t kSizeLimit = 1073741824;
    static constexpr std::chrono::seconds kKeep{604800};

    struct Record {
        std::string turn;
        std::string project;
        std::string kind;  // "folder" or "git"
        std::chrono::system_clock::time_point made;
        std::optional<std::string> tree;
        std::optional<std::string> warning;
        bool operator==(const Record&) const = default;
    };
    // What undo put back in one folder: paths relative to it, sorted.
    struct Undone {
        std::string project;
        std::vector<std::string> paths;
        bool operator==(const Undone&) const = default;
    };
    using Limits = SnapshotLimits;
    using Programs = SnapshotPrograms;

    FileSnapshotStore(std::string root, std::int64_t sizeLimit, std::vector<std::string> plainOnly,
                      Clock clock = {}, Limits limits = {}, Programs programs = {});

    Status capture(const std::string& turn, const std::string& project) override;
    // Makes (or finds) the copy of `project` for `turn`; a turn has one copy per folder.
    Result<Record> captureRecord(const std::string& turn, const std::string& project);
    // Puts back the copied files of every folder the turn copied: every file is looked at first,
    // within the undo's bound, and only then are they written, all of them; an undo past its bound
    // changes nothing.
    Result<std::vector<Undone>> undo(const std::string& turn);
    // Removes copies older than seven days; takes the lock itself (start-up).
    Result<int> cleanup();

    const std::string& root() const { return m_root; }
    static bool nameAllowed(const std::string& turn);
    static std::string encode(const Record& record);
    static std::optional<Record> decode(const std::string& text);

private:
    // One file or link of a copy to write into its project.
    struct PutBackItem {
        std::string item;
        bool link = false;
        std::string writeTo;
    };
    struct UndoPlan {
        Record record;
        std::optional<std::string> restore;  // a git copy's extracted tree, removed when done
        std::vector<PutBackItem> items;
    };

    Result<int> cleanupUnlocked();
    Result<Record> makeCopy(const std::string& turn, const std::string& real, const std::string& folder,
                            std::chrono::steady_clock::time_point deadline);
    Result<UndoPlan> planUndo(const std::string& turn, const std::string& folder, const Record& record,
                              std::chrono::steady_clock::time_point deadline);
    Result<Undone> applyUndo(const UndoPlan& plan);
    // Waits (holding `hold`) until none of `folders` is being made or put back; false past `deadline`.
    bool waitFree(std::unique_lock<std::mutex>& hold, const std::vector<std::string>& folders,
                  std::chrono::steady_clock::time_point deadline);
    void release(const std::vector<std::string>& folders);
    // `git add -A` of `folder` into the index `env` names; a repository inside it that git
    // cannot add as a link goes in as its files.
    Status addAll(const std::string& folder, const ProgramRun::Environment& env,
                  std::chrono::steady_clock::time_point deadline, int depth = 0);
    static constexpr int kMaxNestedDepth = 8;
    static constexpr std::size_t kMaxNested = 64;
    Result<std::string> git(const std::vector<std::string>& arguments, const std::string& folder,
                            const ProgramRun::Environment& overlay,
                            std::chrono::steady_clock::time_point deadline);
    Result<std::string> runProgram(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& folder, const ProgramRun::Environment& overlay,
                                   std::chrono::steady_clock::time_point deadline);
    std::string turnFolder(const std::string& turn) const { return m_root + "/" + turn; }

    const std::string m_root;
    const std::int64_t m_sizeLimit;
    std::vector<std::string> m_plainOnly;
    Clock m_clock;
    Limits m_limits;
    Programs m_programs;

    // Guarded by m_lock: the copy folders being made or put back right now.
    std::mutex m_lock;
    std::condition_variable m_free;
    std::set<std::string> m_busy;
};

}  // namespace velmor
