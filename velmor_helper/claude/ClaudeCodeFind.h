#pragma once
// Finding the Claude Code executable and judging its version. Only fixed places are looked at
// (never PATH), and a place counts only when neither the file nor its folder can be changed by
// another user. The version comes from the resolved file's name when that is a version number,
// else from running the program with "--version" once per path and modification time. Any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/agent/AgentProgram.h"

namespace velmor::ClaudeCodeFind {

// Hosted runs need at least this version.
constexpr std::array<long long, 3> kOldest{2, 1, 310};

// The places looked at, in order.
std::vector<std::string> candidates(const std::string& home);
// The first usable candidate, resolved, with its version ("unknown" unless the file name is one).
std::optional<AgentProgram> program(const std::string& home);
// The path and its folder are owned by this user or root and writable by neither group nor others.
bool safe(const std::string& path);
// The leading run of digits and dots as exactly three whole numbers (more are cut), or nothing.
std::optional<std::array<long long, 3>> numbers(std::string_view version);
// The update sentence when the version is below the floor; nothing when it is not or cannot be read.
std::optional<std::string> tooOld(std::string_view version, const std::string& path);
// As above, asking the program itself when its version is not known from its name. An unreadable
// version never blocks a run.
std::optional<std::string> tooOld(const AgentProgram& program);

// How long "--version" may run before SIGTERM, and the grace before SIGKILL. Tests shorten them.
struct VersionWaits {
    double termSeconds = 5.0;
    double killSeconds = 1.0;
};
std::optional<std::string> tooOld(const AgentProgram& program, const VersionWaits& waits);

}  // namespace velmor::ClaudeCodeFind
