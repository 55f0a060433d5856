#pragma once
// The live process table under /proc: one read of /proc/PID/stat per process.

#include <optional>
#include <string_view>

#include "hook/ProcessTable.h"

namespace velmor {

class LinuxProcessTable final : public ProcessTable {
public:
    std::optional<ProcessEntry> entry(pid_t pid) const override;

    // Parses the text of a /proc/PID/stat file.
    static std::optional<ProcessEntry> parseStat(std::string_view text);
};

}  // namespace velmor
