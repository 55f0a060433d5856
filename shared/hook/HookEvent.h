#pragma once
// One line of the hook socket (HookWire.h), decoded once where it arrives. The application reads
// these members and never the line's keys again; only the tool's input stays JSON, for the cards
// and the board to show.
//
// A member that is missing or of the wrong type reads as absent and adds one sentence to `faults`;
// every other member is still read. Only a line that is not a JSON object fails as a whole.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/Status.h"

namespace velmor {

// One change to Claude Code's permission settings that it offers with a request: what "always"
// would save. A kind Velmor does not know keeps its JSON text, to be shown as it came.
struct PermissionSuggestion {
    enum class Kind {
        AddRules,
        ReplaceRules,
        RemoveRules,
        SetMode,
        AddDirectories,
        RemoveDirectories,
        Other
    };
    struct Rule {
        std::optional<std::string> tool;  // toolName
        std::optional<std::string> content;
        bool operator==(const Rule&) const = default;
    };

    Kind kind = Kind::Other;
    std::optional<std::string> destination;  // which settings: "localSettings", "session", …
    std::optional<std::string> behavior;     // the rule kinds: "allow", "deny", "ask"
    std::vector<Rule> rules;                 // the rule kinds
    std::optional<std::string> mode;         // SetMode
    std::vector<std::string> directories;    // the directory kinds
    std::string asJson;                      // Other: the suggestion as compact JSON

    bool operator==(const PermissionSuggestion&) const = default;
};

// What a tool answered (tool_response), as far as Velmor reads it. The tool's own output has no
// fixed shape, so a member of another type is passed over without a fault.
struct ToolResponse {
    // Itself when text; else the non-empty stdout, stderr and output of an object, one per line.
    std::string text;
    // False when interrupted, or when the first whole number among its exit codes is not 0.
    bool ok = true;
    bool operator==(const ToolResponse&) const = default;
};

struct HookEvent {
    // The events Velmor installs its relay for, Notification, and any other name as Other.
    enum class Name {
        SessionStart,
        SessionEnd,
        UserPromptSubmit,
        PreToolUse,
        PostToolUse,
        PostToolUseFailure,
        PermissionRequest,
        Notification,
        Stop,
        StopFailure,
        Other,
    };

    Name name = Name::Other;
    std::string sessionId;  // empty when the line names none
    std::string cwd;
    std::optional<std::string> transcriptPath;
    // The mode the session runs in ("default", "auto", "acceptEdits" ...); absent when not sent.
    std::optional<std::string> permissionMode;
    std::string agentId;  // set for the events of a session's agents
    std::string notificationType;
    std::optional<std::string> prompt;
    std::optional<std::string> lastAssistantMessage;
    std::optional<std::string> message;
    std::string tool;                                     // tool_name, empty when missing
    nlohmann::json toolInput = nlohmann::json::object();  // always an object
    std::optional<ToolResponse> toolResponse;
    std::optional<std::string> toolUseId;
    // Empty when absent; a member that is not a list of objects reads as absent.
    std::vector<PermissionSuggestion> permissionSuggestions;
    // A failure's words: error, error_details and error_message, each a text or an object's
    // "message" (else its "type").
    std::optional<std::string> error;
    std::optional<std::string> errorDetails;
    std::optional<std::string> errorMessage;

    // What the relay adds (HookWire.h).
    std::string termProgram;
    std::string bundleId;
    std::optional<std::int64_t> hostPid;
    std::optional<std::string> job;
    std::optional<std::string> jobName;
    std::optional<std::string> tty;
    std::optional<std::string> title;
    bool askUserQuestion = false;  // velmor_kind "ask_user_question"

    // The members that were missing or of the wrong type, one sentence each.
    std::vector<std::string> faults;

    // The session's key on the board: its id, else "unknown+" and the folder.
    std::string sessionKey() const;
    bool fromAgent() const { return !agentId.empty(); }
    // A session Velmor started itself; never shown.
    bool fromRunner() const;

    static std::string_view text(Name name);
    static Name nameOf(std::string_view text);

    // `object` is the line's JSON; a value that is not an object fails.
    static Result<HookEvent> parse(const nlohmann::json& object);
    // The line's text, nesting bounded before parsing.
    static Result<HookEvent> parseLine(std::string_view line);
};

}  // namespace velmor
