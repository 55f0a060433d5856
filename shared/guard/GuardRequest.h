#pragma once
// One tool call of a hosted Claude Code session, as the guard judges it. Crosses processes (the
// hook, its check child, the shim door), so the JSON form is fixed: keys equal the field names,
// absent optionals are left out, lists are always written (but `edits`, left out when empty).

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor {

struct GuardRequest {
    enum class Kind {
        ReadFile,
        WriteFile,
        Command,
        WebFetch,
        WebSearch,
        Door,
        OtherServer,
        SubAgent,
        Other,
        AskTool
    };

    Kind kind = Kind::Other;
    std::string tool;
    std::optional<std::string> server;
    std::vector<std::string> paths;
    std::optional<std::string> command;
    std::vector<std::string> urls;
    std::vector<std::string> args;
    bool leavesSandbox = false;
    std::optional<std::string> toolUseID;
    std::string cwd = "/";
    // The parser stopped at a limit, so `args` may not show everything the call carries.
    bool incomplete = false;
    // What a file tool leaves in a git settings file (a file named "config"), so the guard can read
    // the settings it makes: the whole text it writes, or the replacements it makes in turn (each
    // text and the one put in its place). Empty for every other file.
    std::optional<std::string> text;
    std::vector<std::pair<std::string, std::string>> edits;

    bool operator==(const GuardRequest&) const = default;

    nlohmann::json toJson() const;
    static std::optional<GuardRequest> fromJson(const nlohmann::json& value);
};

// "readFile", "writeFile", … exactly the case names.
std::string_view guardKindName(GuardRequest::Kind kind);
std::optional<GuardRequest::Kind> guardKindFromName(std::string_view name);

}  // namespace velmor
