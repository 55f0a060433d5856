/*
 * Decodes a JSON array into chat line records for the thread, giving nothing when the value is not
 * an array.
 */
#include "Velmor/chat/ChatRecords.h"

#include <nlohmann/json.hpp>

namespace velmor {

std::optional<std::vector<ChatLineRecord>> chatLinesFrom(const nlohmann::json& lines) {
    if (!lines.is_array()) return std::nullopt;
    std::vector<ChatLineRecord> out;
    for (const auto& l : lines) {
        auto line = ChatLineWire::fromJson(l);
        // One unreadable line fails the whole list, so a caller never gets a conversation with
        // gaps.
        if (!line) return std::nullopt;
        out.push_back(std::move(*line));
    }
    return out;
}

}  // namespace velmor
