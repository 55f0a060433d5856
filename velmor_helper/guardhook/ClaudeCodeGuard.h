#pragma once
// The guard's files in a hosted run and its reading of Claude Code's hook input. Every guarded
// run gets a plugin folder of its own: a manifest, a hooks file that runs `guard` of the given
// program (velmor-guard-hook, or velmor-helper, which answers the same) before every tool call and
// once at the start, and the run's "guard.json". The digest of
// "guard.json" is written into both hook lines, so a configuration changed after the start is
// refused. At hook time the same namespace reads the hook input into a GuardRequest and turns a
// verdict into the hook output. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/guard/GuardLocal.h"
#include "shared/guard/GuardRequest.h"
#include "shared/guard/GuardVerdict.h"

namespace velmor {

class ClaudeCodeGuard {
public:
    static constexpr std::size_t kMaxInput = 1048576;
    static constexpr int kMaxDepth = 7;
    static constexpr std::size_t kMaxTexts = 1024;
    static constexpr std::size_t kMaxTextBytes = 65536;
    static constexpr int kHookTimeout = 15;
    static constexpr int kStartTimeout = 10;

    struct HookInput {
        std::string event;
        std::optional<GuardRequest> request;  // PreToolUse only
        bool operator==(const HookInput&) const = default;
    };

    struct Plugin {
        std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
        std::string digest;                                      // SHA-256 hex of guard.json
    };

    // Manifest, hooks file and configuration, in that order, and the configuration's digest.
    static Plugin files(const std::string& program, const std::string& plugin, const GuardLocal& local);
    static std::string hookLine(const std::string& program, const std::string& plugin,
                                const std::optional<std::string>& sha);
    static std::string startLine(const std::string& program, const std::string& plugin,
                                 const std::optional<std::string>& sha);
    // A path in single quotes, each "'" inside written as '\''.
    static std::string quote(std::string_view path);

    static std::optional<HookInput> parse(std::string_view input);
    static GuardRequest::Kind kind(std::string_view tool);
    // The hook output for a verdict; nothing for pass.
    static std::optional<std::string> answer(const GuardVerdict& verdict);

    static std::string sha256Hex(std::string_view bytes);
};

}  // namespace velmor
