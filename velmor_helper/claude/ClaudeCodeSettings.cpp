/*
 * Builds the JSON text for the two kinds of run, talking and acting. Both functions turn folders
 * into permission rules through rulePath and finish in serialised. Only the acting text has a
 * sandbox section, fed from the same closed lists as its deny rules. No state is kept between
 * calls.
 */
#include "velmor_helper/claude/ClaudeCodeSettings.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor::ClaudeCodeSettings {

namespace {

using nlohmann::json;

// Keeps first positions, so {a, b} and {b, c} give a, b, c. The search is linear for each path,
// which suits short lists.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& first,
                                        const std::vector<std::string>& then) {
    std::vector<std::string> out;
    for (const auto* list : {&first, &then})
        for (const auto& path : *list)
            if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    return out;
}

std::string serialised(const json& value) {
    try {
        return wire::encode(value);
    } catch (...) {
        return "{}";
    }
}

}  // namespace

std::string rulePath(const std::string& path) {
    return path.starts_with("/") ? "/" + path : path;
}

std::string talking(const std::string& workFolder, const std::optional<std::string>& handInFolder,
                    bool webSearch) {
    json allow = json::array({"mcp__velmor-door"});
    if (webSearch) allow.push_back("WebSearch");
    if (handInFolder) allow.push_back("Read(" + rulePath(*handInFolder) + "/**)");
    json deny = json::array({"Read(" + rulePath(workFolder) + "/**)"});
    return serialised({{"permissions", {{"allow", allow}, {"defaultMode", "dontAsk"}, {"deny", deny}}}});
}

std::string acting(const Edges& edges, const std::vector<std::string>& helperFolders,
                   const std::vector<std::string>& readOnly) {
    auto closedRead = withoutRepeats(edges.denyRead, helperFolders);
    auto closedWrite = withoutRepeats(edges.denyWrite, helperFolders);
    json deny = json::array();
    for (const auto& p : closedRead) {
        deny.push_back("Read(" + rulePath(p) + ")");
        deny.push_back("Read(" + rulePath(p) + "/**)");
    }
    for (const auto& p : closedWrite) {
        deny.push_back("Edit(" + rulePath(p) + ")");
        deny.push_back("Edit(" + rulePath(p) + "/**)");
    }
    // The closed lists already hold the helper folders, so the sandbox and the rules above close
    // the same places. readOnly is merged in only here and gets no Edit rule.
    json sandbox = {
        {"allowUnsandboxedCommands", edges.commandsMayAskToLeaveSandbox},
        {"autoAllowBashIfSandboxed", false},
        {"enabled", true},
        {"failIfUnavailable", true},
        {"filesystem",
         {{"allowWrite", edges.writeRoots},
          {"denyRead", closedRead},
          {"denyWrite", withoutRepeats(closedWrite, readOnly)}}},
        {"network", {{"allowedDomains", edges.networkAllow}}},
    };
    return serialised({
        {"crossSessionInbound", "refuse"},
        {"disableAllHooks", false},
        {"permissions", {{"deny", deny}}},
        {"sandbox", sandbox},
        {"showThinkingSummaries", true},
    });
}

}  // namespace velmor::ClaudeCodeSettings
