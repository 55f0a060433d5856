#pragma once
// The places and standing texts of a hosted chat session: the persona, the closed list of a turn
// and of a door scope, the place key, the door scope refresh and the real-path helper. Pure
// functions of their inputs and the file system; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shared/agent/SessionSpec.h"
#include "shared/door/DoorScope.h"

namespace velmor {

struct SessionPlaces {
    static constexpr std::size_t kWordsBytes = 16000;
    static constexpr std::size_t kMostClosed = 256;
    static constexpr std::size_t kMostHidden = 256;

    // The real path of an absolute path without NUL; nothing when it does not resolve.
    static std::optional<std::string> realPath(const std::string& path);
    // The real path, or the path as given.
    static std::string realOr(const std::string& path);
    static std::string lastComponent(const std::string& path);
    // A folder itself, not a link to one.
    static bool isFolderNoFollow(const std::string& path);
    // `path` is strictly below `folder` (both as given, no trailing slash).
    static bool inside(const std::string& path, const std::string& folder);
    // The same path, or one inside the other.
    static bool overlaps(const std::string& a, const std::string& b);

    static std::string persona(bool acting, const std::vector<std::string>& folders,
                               std::chrono::system_clock::time_point now);

    struct Closing {
        std::string home;
        std::string scratch;
        std::vector<std::string> helperFolders;
        std::string sessionsFolder;
    };
    // The baseline, the turn's list, the helper's places (each as given and by its real path), and
    // every scratch entry but `open`.
    static std::vector<std::string> closedList(const std::vector<std::string>& closed,
                                               const std::string& open, const Closing& places);
    // The closed paths that are neither a root nor above one.
    static std::vector<std::string> doorClosed(const std::vector<std::string>& closed,
                                               const std::vector<std::string>& roots);
    // life, real folder and "acting"/"talking", joined with U+001F.
    static std::string placeKey(const SessionSpec& spec);
    static DoorScope scope(DoorScope scope, const std::string& words,
                           const std::optional<std::vector<std::string>>& hidden);
    // The longest beginning of whole characters within `bytes` bytes.
    static std::string cutBytes(const std::string& text, std::size_t bytes);
    template <typename T>
    static std::vector<T> first(std::vector<T> list, std::size_t count) {
        if (list.size() > count) list.resize(count);
        return list;
    }
};

}  // namespace velmor
