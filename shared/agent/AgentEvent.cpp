#include "shared/agent/AgentEvent.h"

#include <array>

namespace velmor {

AgentEvent AgentEvent::unknown(std::string_view text) {
    // Count code points by their lead bytes, so a cut never splits a character.
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80 && i > 0) continue;  // a continuation byte
        if (count == kUnknownLimit) break;
        ++count;
    }
    return AgentEvent(Unknown{std::string(text.substr(0, i))});
}

std::string_view AgentEvent::caseName() const {
    static constexpr std::array<std::string_view, 11> kNames{
        "started",          "text",     "thinking", "toolCall", "toolResult", "received",
        "refusedBeforeRun", "question", "usage",    "ended",    "unknown"};
    return kNames[value.index()];
}

}  // namespace velmor
