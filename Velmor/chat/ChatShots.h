#pragma once
// The private copies of one turn's pictures: a fresh folder of mode 0700 below the chat's image
// folder, files created exclusively (never through a link) with mode 0600. The helper is handed
// the copies, so later changes to the originals cannot change a running turn. Any thread.

#include <optional>
#include <string>
#include <vector>

namespace velmor::ChatShots {

constexpr std::size_t kMaxImages = 8;

struct Copies {
    std::string folder;
    std::vector<std::string> paths;
    // The pictures that could not be read or copied, as given.
    std::vector<std::string> failed{};
};

// Copies at most kMaxImages pictures into a new folder below `root`; nothing when no folder can
// be made. A picture that cannot be read is left out and named in `failed`.
std::optional<Copies> copy(const std::string& root, const std::vector<std::string>& images);
// Removes the folder and what it holds; failures are ignored.
void remove(const std::string& folder);

}  // namespace velmor::ChatShots
