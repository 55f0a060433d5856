#pragma once
// "chat-replaced": a newer note of the person replaces an older one. Paths are absolute or
// relative to `data`; with `undo` true the mark on `old` is taken back and `new` is not used.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

struct ChatReplacedWire {
    std::string data;
    std::string old;
    std::string newer;  // "new" on the wire
    std::optional<bool> undo;

    bool operator==(const ChatReplacedWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatReplacedWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
