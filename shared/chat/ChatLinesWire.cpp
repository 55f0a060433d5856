#include "shared/chat/ChatLinesWire.h"

#include "shared/chat/ChatFields.h"

namespace velmor {

using namespace chatfields;

nlohmann::json ChatLinesWire::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& line : lines) list.push_back(line.toJson());
    return nlohmann::json{{"talk", talk}, {"lines", std::move(list)}};
}

std::optional<ChatLinesWire> ChatLinesWire::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    ChatLinesWire out;
    if (!readString(value, "talk", out.talk)) return std::nullopt;
    auto list = value.find("lines");
    if (list == value.end() || !list->is_array()) return std::nullopt;
    out.lines.reserve(list->size());
    for (const auto& item : *list) {
        auto line = ChatLineWire::fromJson(item);
        if (!line) return std::nullopt;
        out.lines.push_back(std::move(*line));
    }
    return out;
}

}  // namespace velmor
