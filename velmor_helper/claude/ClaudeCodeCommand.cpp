/*
 * Builds the argument list for one Claude Code process. talkingRun() and actingSession() both
 * start from common(), which asks for streamed JSON in both directions and adds the persona file
 * and whichever model, budget and session values are set. Each then appends its own settings, tool
 * and folder arguments.
 */
#include "velmor_helper/claude/ClaudeCodeCommand.h"

#include <cmath>
#include <cstdio>

namespace velmor {

bool ClaudeCodeCommand::isSessionID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Hyphens belong at offsets 8, 13, 18 and 23, right after the groups of 8, 4, 4 and 4
        // digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string ClaudeCodeCommand::budgetText(double budget) {
    // The small addition keeps 0.29, stored just below its decimal value, from losing a cent.
    double cents = std::floor(budget * 100.0 + 1e-9) / 100.0;
    // Written as a negated test so that NaN also ends at 0.01, along with negative amounts and
    // those under a cent: 0.004 floors to 0 and becomes 0.01.
    if (!(cents >= 0.01)) cents = 0.01;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", cents);
    return text;
}

std::vector<std::string> ClaudeCodeCommand::common() const {
    std::vector<std::string> argv{executable,       "-p",          "--output-format",
                                  "stream-json",    "--verbose",   "--include-partial-messages",
                                  "--input-format", "stream-json", "--append-system-prompt-file",
                                  personaFile};
    if (model) argv.push_back("--model=" + *model);
    if (budgetUSD) argv.push_back("--max-budget-usd=" + budgetText(*budgetUSD));
    // A resumed session already has its id, so resumeID wins and sessionID is ignored when both
    // are set.
    if (resumeID) {
        argv.push_back("--resume=" + *resumeID);
    } else if (sessionID) {
        argv.push_back("--session-id=" + *sessionID);
    }
    return argv;
}

std::vector<std::string> ClaudeCodeCommand::talkingRun() const {
    auto argv = common();
    argv.insert(argv.end(), {"--setting-sources", "", "--settings", settingsFile, "--strict-mcp-config",
                             "--mcp-config=" + mcpConfigFile});
    // The comma is added only behind Read: both flags give "Read,WebSearch", web search alone
    // gives "WebSearch".
    std::string tools;
    if (handInFolder) tools = "Read";
    if (webSearch) tools += tools.empty() ? "WebSearch" : ",WebSearch";
    argv.push_back("--tools=" + tools);
    if (handInFolder) argv.insert(argv.end(), {"--add-dir", *handInFolder});
    if (talkGuardPlugin) argv.insert(argv.end(), {"--plugin-dir", *talkGuardPlugin});
    return argv;
}

std::vector<std::string> ClaudeCodeCommand::actingSession() const {
    auto argv = common();
    argv.insert(argv.end(), {"--setting-sources", projectTrusted ? "user,project,local" : "user",
                             "--settings", settingsFile});
    // Strict mode limits the run to the servers in mcpConfigFile; a trusted project may bring its
    // own servers as well.
    if (!projectTrusted) argv.push_back("--strict-mcp-config");
    argv.push_back("--mcp-config=" + mcpConfigFile);
    argv.push_back("--disallowedTools=SendMessage,ListAgents");
    if (promptTool) argv.insert(argv.end(), {"--permission-prompt-tool", *promptTool});
    if (pluginDirectory) argv.insert(argv.end(), {"--plugin-dir", *pluginDirectory});
    for (const auto& folder : addedFolders) argv.insert(argv.end(), {"--add-dir", folder});
    return argv;
}

}  // namespace velmor
