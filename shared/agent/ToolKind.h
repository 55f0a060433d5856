#pragma once
// What kind of tool an agent's tool call uses. Equal when the case and every payload are equal.
// fromToolName() is the one table from Claude Code tool names to kinds; the guard reads the same
// table, so a call is never judged as one kind and reported as another.

#include <string>
#include <string_view>

namespace velmor {

class ToolKind {
public:
    enum class Case { door, otherServer, readFile, writeFile, command, webFetch, webSearch, subAgent, other };

    static ToolKind door(std::string tool) { return ToolKind(Case::door, {}, std::move(tool)); }
    static ToolKind otherServer(std::string server, std::string tool) {
        return ToolKind(Case::otherServer, std::move(server), std::move(tool));
    }
    static ToolKind readFile() { return ToolKind(Case::readFile); }
    static ToolKind writeFile() { return ToolKind(Case::writeFile); }
    static ToolKind command() { return ToolKind(Case::command); }
    static ToolKind webFetch() { return ToolKind(Case::webFetch); }
    static ToolKind webSearch() { return ToolKind(Case::webSearch); }
    static ToolKind subAgent() { return ToolKind(Case::subAgent); }
    static ToolKind other() { return ToolKind(Case::other); }

    // Claude Code's tool name, compared exactly: the built-in tools by name, "mcp__velmor-door__"
    // tools as door, other "mcp__server__tool" names as otherServer (the tool may itself hold
    // "__"), everything else other.
    static ToolKind fromToolName(std::string_view name);

    Case kind() const { return m_case; }
    // Set for otherServer only.
    const std::string& server() const { return m_server; }
    // Set for door and otherServer only.
    const std::string& tool() const { return m_tool; }
    // The case's name, e.g. "readFile".
    std::string_view caseName() const;

    bool operator==(const ToolKind&) const = default;

private:
    explicit ToolKind(Case kind, std::string server = {}, std::string tool = {})
        : m_case(kind), m_server(std::move(server)), m_tool(std::move(tool)) {}

    Case m_case;
    std::string m_server;
    std::string m_tool;
};

}  // namespace velmor
