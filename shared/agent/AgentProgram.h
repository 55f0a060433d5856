#pragma once
// The agent executable that a run uses (absolute path) and its version text. A plain value,
// compared and hashed by path, then version.

#include <cstddef>
#include <functional>
#include <string>

namespace velmor {

struct AgentProgram {
    std::string url;
    std::string version;
    bool operator==(const AgentProgram&) const = default;
};

}  // namespace velmor

template <>
struct std::hash<velmor::AgentProgram> {
    std::size_t operator()(const velmor::AgentProgram& program) const noexcept {
        std::size_t seed = std::hash<std::string>{}(program.url);
        return seed ^ (std::hash<std::string>{}(program.version) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                       (seed >> 2));
    }
};
