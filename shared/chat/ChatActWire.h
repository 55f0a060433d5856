#pragma once
// An act the AI proposed (keep, remind, forget, readback) as the chat host shows it to the person,
// inside an "act" event. Its texts are already cleaned of hidden characters and secrets.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ChatActWire {
    std::string id;    // 16 lower-case hexadecimal characters
    std::string kind;  // the raw value of ActKind
    std::string text;
    std::optional<std::string> when;      // a reminder's time words as the AI gave them
    std::optional<std::string> replaces;  // path of the older note a kept note replaces
    bool own = false;                     // asked for in the person's own turn, backed by their words
    std::string origin;                   // "you", "web", "addon", "file", "command", "notes" or "ai"
    std::optional<bool> typo;
    std::optional<std::string> reports;  // for "readback": the report numbers, at most 200 characters

    bool operator==(const ChatActWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatActWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
