#pragma once
// Copies a folder tree for a safety copy: every file cloned (FICLONE) where the file system shares
// blocks, else copied, links copied as links, ".git" components skipped, other kinds of files
// (pipes, sockets, devices) and a sandbox's empty mount points (SandboxStubs) left out. The walk opens each
// folder relative to its parent without following links, so nothing outside the tree is read. One budget in
// bytes and time bounds the whole copy. Any thread.

#include <chrono>
#include <cstdint>
#include <string>

#include "shared/core/Status.h"

namespace velmor::FolderCopy {

struct Budget {
    std::uint64_t bytes = 0;  // bytes that may be copied rather than cloned
    std::chrono::steady_clock::time_point deadline;
};

struct Outcome {
    std::uint64_t copiedBytes = 0;  // not shared with the source
    bool crossedVolumes = false;    // a clone failed because the two lie on different volumes
};

// Copies `source` into `destination` (made when missing). A failure's message names the item.
// A budget that runs out fails with a tooLarge or timedOut status.
Result<Outcome> copy(const std::string& source, const std::string& destination, const Budget& budget);

}  // namespace velmor::FolderCopy
