#pragma once
// One tool call of the AI inside a "step" or "stepEnd" event. A "stepEnd" carries only `id`: its
// `kind` is absent, written as an empty text.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/chat/ChatStepKind.h"

namespace velmor {

struct ChatStepWire {
    std::string id{};  // the tool call's id as the agent gave it
    std::optional<ChatStepKind> kind{};
    std::string tool{};    // the tool's name as the agent called it
    std::string target{};  // a short label (see the chat host's step mapping)

    bool operator==(const ChatStepWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatStepWire> fromJson(const nlohmann::json& value);

    // A short label for a command line, such as "git push" or "make"; empty when there is none.
    // The application applies it again to a "command" step's target before showing it.
    static std::string commandName(const std::optional<std::string_view>& command);
};

}  // namespace velmor
