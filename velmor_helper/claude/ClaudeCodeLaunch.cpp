/*
 * Builds a child's environment in layers and checks that the sweep's two files are still the
 * recorded ones. `buildEnvironment` filters the inherited variables, then lays the fixed ones and
 * the overrides on top; `childEnvironment` adds the run tag last.
 */
#include "velmor_helper/claude/ClaudeCodeLaunch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace velmor {

namespace {

constexpr std::string_view kProductPrefix = "VELMOR_";
constexpr std::array<std::string_view, 4> kClaudeMarks{"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT",
                                                       "CLAUDE_CODE_SSE_PORT", "CLAUDE_AGENT_SDK_VERSION"};

// The product prefix covers every name that begins with it, while the marks must match in full.
bool removed(const std::string& name) {
    if (name.starts_with(kProductPrefix)) return true;
    for (auto mark : kClaudeMarks)
        if (name == mark) return true;
    return false;
}

}  // namespace

const ClaudeCodeLaunch::Environment& ClaudeCodeLaunch::quiet() {
    static const Environment kQuiet{{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                                    {"DISABLE_AUTOUPDATER", "1"}};
    return kQuiet;
}

// Later layers win, so an override of "DISABLE_AUTOUPDATER" replaces the fixed "1".
ClaudeCodeLaunch::Environment ClaudeCodeLaunch::buildEnvironment(const Environment& base,
                                                                 const Environment& setting) {
    Environment out;
    for (const auto& [name, value] : base)
        if (!removed(name)) out[name] = value;
    for (const auto& [name, value] : quiet()) out[name] = value;
    for (const auto& [name, value] : setting)
        if (!name.starts_with(kProductPrefix)) out[name] = value;
    return out;
}

ClaudeCodeLaunch::Environment ClaudeCodeLaunch::childEnvironment() const {
    // Works on a copy, so the stored environment stays without the tag.
    Environment out = environment;
    out[kRunTagName] = tag;
    return out;
}

std::optional<std::uint64_t> ClaudeCodeLaunch::Sweep::inode(const std::string& path) {
    struct stat st {};
    // `lstat` reports a link as a link, which then fails the regular-file test.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_ino);
}

bool ClaudeCodeLaunch::Sweep::intact() const {
    if (inodes.size() != 2) return false;
    for (const auto& i : inodes)
        if (!i) return false;
    auto allowedNow = inode(allowed);
    auto canaryNow = inode(canary);
    // The order matters: the first recorded number belongs to `allowed`, the second to `canary`.
    return allowedNow && canaryNow && *allowedNow == *inodes[0] && *canaryNow == *inodes[1];
}

}  // namespace velmor
