#pragma once
// The Markdown files of the data folder (walked to any depth) and of fixed places in each project
// repo, as titled, dated rows in groups, and the filter that narrows them to a query. Hidden
// entries, symbolic links and the usual dependency and build folders are never entered or
// listed; only regular files are read, and only as far as their row needs. The walk keeps a few
// dozen descriptors open at most, however wide or deep the tree. Pure apart from file-system
// reads; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velmor/sheet/VelmorDocRef.h"

namespace velmor {

struct VelmorFileRow {
    VelmorDocRef ref;
    std::string title;
    std::string date;  // "yyyy-MM-dd", "yyyy-MM" or empty
    std::optional<std::string> chip;
    std::optional<std::string> status;
    std::string folder;

    std::string identity() const { return ref.repo.value_or("") + ":" + ref.path; }
    friend bool operator==(const VelmorFileRow&, const VelmorFileRow&) = default;
};

struct VelmorFileGroup {
    std::string id;
    std::string title;
    std::vector<VelmorFileRow> rows;
    std::optional<std::string> repo;
    friend bool operator==(const VelmorFileGroup&, const VelmorFileGroup&) = default;
};

// The data folder's groups, and how many folders or files the walk could not read because the
// process ran short of descriptors or memory (0 when nothing was left out).
struct VelmorFileWalk {
    std::vector<VelmorFileGroup> groups;
    std::size_t unread = 0;
};

class VelmorFileIndex {
public:
    enum class Chip { None, Status, ReadBack };

    static constexpr const char* kRootFiles = "root files";

    static bool skipped(std::string_view folderName);
    static std::vector<VelmorFileGroup> velmor(const std::string& root);
    static VelmorFileWalk walk(const std::string& root);
    static std::vector<VelmorFileGroup> otherRepos(
        const std::vector<std::pair<std::string, std::string>>& repos);
    static std::vector<VelmorFileGroup> filter(const std::vector<VelmorFileGroup>& groups,
                                               std::string_view query);
    // `mtime` is seconds since the epoch.
    static VelmorFileRow row(std::string_view text, VelmorDocRef ref, std::string folder, Chip chip,
                             std::optional<std::int64_t> mtime);
    static void sort(std::vector<VelmorFileRow>& rows);
    static std::optional<std::string> title(std::string_view text);
    static std::optional<std::string> day(std::string_view text);
    static std::optional<std::string> shortStatus(std::string_view status);
    // A regular file that is not a link, read whole as UTF-8 with line ends made "\n"; empty
    // when it cannot be read or is not UTF-8.
    static std::string readText(const std::string& path);
};

}  // namespace velmor
