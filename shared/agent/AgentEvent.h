#pragma once
// Everything an agent session reports while it runs, one case each; consumers switch on the case
// (std::visit or the index). The alternatives keep the case order: started, text, thinking,
// toolCall, toolResult, received, refusedBeforeRun, question, usage, ended, unknown. A plain value
// without equality.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "shared/agent/AgentQuestion.h"
#include "shared/agent/SessionID.h"
#include "shared/agent/ToolCall.h"
#include "shared/agent/TurnEnd.h"
#include "shared/agent/Usage.h"

namespace velmor {

struct AgentEvent {
    // The agent session began (or was resumed) under this id and reports this model.
    struct Started {
        SessionID session;
        std::optional<std::string> model;
    };
    // The next piece of reply text as it streams.
    struct Text {
        std::string text;
    };
    // The next piece of the agent's shown reasoning.
    struct Thinking {
        std::string text;
    };
    // The agent asks to use a tool.
    struct Call {
        ToolCall call;
    };
    // The result of the tool call with this id came back; failed when marked as an error.
    struct ToolResult {
        std::string id;
        bool failed = false;
    };
    // The web addresses found in the result of the tool call with this id.
    struct Received {
        std::string id;
        std::vector<std::string> addresses;
    };
    // The tool call with this id was refused before it ran.
    struct RefusedBeforeRun {
        std::string id;
    };
    struct Question {
        AgentQuestion question;
    };
    struct UsageReport {
        Usage usage;
    };
    // The turn is over.
    struct Ended {
        TurnEnd end;
    };
    // Output the reader could not place, cut to its first kUnknownLimit characters.
    struct Unknown {
        std::string text;
    };

    using Value = std::variant<Started, Text, Thinking, Call, ToolResult, Received, RefusedBeforeRun,
                               Question, UsageReport, Ended, Unknown>;

    static constexpr std::size_t kUnknownLimit = 2000;

    Value value;

    // Implicit, so a case converts directly: AgentEvent e = AgentEvent::Text{"hi"};
    template <typename Case, typename = std::enable_if_t<std::is_constructible_v<Value, Case&&>>>
    AgentEvent(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT
    // An unknown event holding the first kUnknownLimit characters (code points; a broken UTF-8
    // sequence counts one per byte) of the text.
    static AgentEvent unknown(std::string_view text);

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    // "started", "text", … "unknown": for logs and test output.
    std::string_view caseName() const;
};

}  // namespace velmor
