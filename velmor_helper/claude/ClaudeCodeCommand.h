#pragma once
// The argument vector of one hosted Claude Code process. Talking runs get a cut-down tool list,
// none of the user's settings and only the run's own tool servers; acting runs load the user's
// settings (and the project's when trusted) under a permission-prompt tool and the guard plugin.
// Every value travels as its own argument or inside one "--option=value" argument: the vector goes
// to the process without a shell, so nothing is quoted. A plain value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct ClaudeCodeCommand {
    std::string executable;
    std::string settingsFile;
    // The run's MCP configuration file.
    std::string mcpConfigFile;
    std::string personaFile;
    std::optional<std::string> promptTool;
    std::optional<std::string> pluginDirectory;
    std::optional<std::string> model;
    std::optional<double> budgetUSD;
    std::optional<std::string> resumeID;
    // A new session's id, chosen here so that it is known before the run writes anything.
    std::optional<std::string> sessionID;
    std::vector<std::string> addedFolders;
    bool projectTrusted = false;
    bool webSearch = false;
    std::optional<std::string> handInFolder;
    std::optional<std::string> talkGuardPlugin;

    std::vector<std::string> talkingRun() const;
    std::vector<std::string> actingSession() const;

    // A canonical 36-character UUID (8-4-4-4-12 hex digits, either case), nothing around it.
    static bool isSessionID(std::string_view text);
    // Whole cents, rounded down, at least 0.01, with two decimals ("0.29", "1.23").
    static std::string budgetText(double budget);

private:
    std::vector<std::string> common() const;
};

}  // namespace velmor
