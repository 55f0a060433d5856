#pragma once
// The application a Claude Code session runs in: a terminal, an editor with a terminal panel, or
// for a background job no application at all. On Linux the relay reports the session's
// TERM_PROGRAM and, in `bundle_id`, the process name of the nearest known terminal or editor among
// its ancestors (with its pid in `velmor_host_pid`); `bundleId` therefore holds that process name.
// A plain value; activate() runs on the main thread.

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class HostDesktop;

struct ClaudeHost {
    static constexpr const char* kBackgroundPrefix = "claude-bg:";

    std::string bundleId;
    std::string name;
    // Initialized, so a host written with designated initializers may leave them out.
    std::optional<std::string> cwd{};
    std::optional<std::string> tty{};
    std::optional<std::string> windowRoot{};
    std::optional<int> pid{};  // the host process, when the relay found it

    bool operator==(const ClaudeHost&) const = default;

    static std::optional<ClaudeHost> of(std::string_view termProgram, std::string_view bundleId);
    static std::optional<ClaudeHost> background(std::string_view job);
    static std::optional<std::string> validTTY(std::string_view tty);
    // The display name of a known identifier.
    static std::optional<std::string> knownName(std::string_view bundleId);

    bool isBackground() const { return bundleId.rfind(kBackgroundPrefix, 0) == 0; }
    bool isEditor() const;
    std::string help() const;

    // Brings the session's window forward where the desktop allows; true when something was done.
    bool activate(HostDesktop& desktop) const;
};

}  // namespace velmor
