#pragma once
// Everything needed to start one hosted Claude Code process, and the rules of its environment.
// The child never sees a "VELMOR_" variable of the helper nor the variables by which Claude Code
// marks its own children; the process start adds VELMOR_RUN_TAG=<tag>, which every descendant
// inherits and by which the sweep finds the run's processes. A plain value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct ClaudeCodeLaunch {
    // For acting runs: the sweep program and the run's pair of canary files, with the inode
    // numbers taken right after the starter made them.
    struct Sweep {
        std::string program;
        std::string allowed;  // the open canary (".open")
        std::string canary;   // the closed canary (".deny")
        std::vector<std::optional<std::uint64_t>> inodes;

        // The entry's inode when it is a regular file of this user (not followed when a link).
        static std::optional<std::uint64_t> inode(const std::string& path);
        // Both canaries are still the files the starter made; no sweep runs otherwise.
        bool intact() const;
    };

    using Environment = std::map<std::string, std::string>;

    static constexpr const char* kRunTagName = "VELMOR_RUN_TAG";

    std::vector<std::string> argv;  // argv[0] is the absolute path of the executable
    std::string folder;
    Environment environment;
    std::string persona;  // written to the child's descriptor 3
    std::string tag;      // a fresh upper-case UUID per run
    std::optional<Sweep> sweep;

    // The two variables every child gets.
    static const Environment& quiet();
    // The base without the removed variables, then `quiet`, then the overrides not named "VELMOR_…".
    static Environment buildEnvironment(const Environment& base, const Environment& setting);
    // The environment the child is started with: `environment` plus the run tag.
    Environment childEnvironment() const;
    // "VELMOR_RUN_TAG=<tag>": the exact entry that marks the run's processes.
    std::string tagEntry() const { return std::string(kRunTagName) + "=" + tag; }
};

}  // namespace velmor
