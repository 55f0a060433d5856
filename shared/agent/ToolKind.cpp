/*
 * Sorts an agent's tool name into a kind, from the most specific rule to the least: an exact
 * built-in name, then the door server's prefix, then the general form of a server tool. A name
 * that fits none becomes other.
 */
#include "shared/agent/ToolKind.h"

#include <array>
#include <utility>
#include <vector>

namespace velmor {

namespace {

constexpr std::string_view kDoorPrefix = "mcp__velmor-door__";
constexpr std::string_view kServerPrefix = "mcp__";

struct NamedKind {
    std::string_view name;
    ToolKind::Case kind;
};

// "LS" and "BashOutput" are read as the guard reads them; "Monitor" runs a shell command as Bash
// does, so every command rule applies to it.
constexpr std::array<NamedKind, 15> kBuiltIn{{
    {"Read", ToolKind::Case::readFile},
    {"Grep", ToolKind::Case::readFile},
    {"Glob", ToolKind::Case::readFile},
    {"LS", ToolKind::Case::readFile},
    {"Write", ToolKind::Case::writeFile},
    {"Edit", ToolKind::Case::writeFile},
    {"MultiEdit", ToolKind::Case::writeFile},
    {"NotebookEdit", ToolKind::Case::writeFile},
    {"Bash", ToolKind::Case::command},
    {"BashOutput", ToolKind::Case::command},
    {"Monitor", ToolKind::Case::command},
    {"WebFetch", ToolKind::Case::webFetch},
    {"WebSearch", ToolKind::Case::webSearch},
    {"Agent", ToolKind::Case::subAgent},
    {"Task", ToolKind::Case::subAgent},
}};

}  // namespace

ToolKind ToolKind::fromToolName(std::string_view name) {
    for (const auto& entry : kBuiltIn)
        if (entry.name == name) return ToolKind(entry.kind);
    // Must come before the general prefix test, which door names also pass; otherwise
    // "mcp__velmor-door__x" would become otherServer with server "velmor-door". The bare prefix
    // gives door with an empty tool.
    if (name.starts_with(kDoorPrefix)) return door(std::string(name.substr(kDoorPrefix.size())));
    if (name.starts_with(kServerPrefix)) {
        // At most two splits at "__", empty pieces dropped; only three pieces name a server tool.
        std::vector<std::string_view> pieces;
        std::string_view rest = name;
        // Stops at two pieces so that the tool keeps its own "__": "mcp__files__read__all" gives
        // "mcp", "files" and the rest "read__all".
        while (pieces.size() < 2) {
            auto cut = rest.find("__");
            if (cut == std::string_view::npos) break;
            // A cut at 0 is an empty piece; it is skipped without counting as a split, so
            // "mcp____read" ends with two pieces and becomes other.
            if (cut > 0) pieces.push_back(rest.substr(0, cut));
            rest = rest.substr(cut + 2);
        }
        if (!rest.empty()) pieces.push_back(rest);
        // The first piece is "mcp" here, since the name passed the prefix test.
        if (pieces.size() == 3) return otherServer(std::string(pieces[1]), std::string(pieces[2]));
        return other();
    }
    return other();
}

std::string_view ToolKind::caseName() const {
    switch (m_case) {
        case Case::door:
            return "door";
        case Case::otherServer:
            return "otherServer";
        case Case::readFile:
            return "readFile";
        case Case::writeFile:
            return "writeFile";
        case Case::command:
            return "command";
        case Case::webFetch:
            return "webFetch";
        case Case::webSearch:
            return "webSearch";
        case Case::subAgent:
            return "subAgent";
        case Case::other:
            return "other";
    }
    return "other";
}

}  // namespace velmor
