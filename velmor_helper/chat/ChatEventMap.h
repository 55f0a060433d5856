#pragma once
// How a hosted session's agent events become the chat events the application draws: the tool
// step label, the "seen" word each tool call adds to its turn, the origin word for act cards, the
// person's sentence for a start error, and the cut of an "ended" event to one link frame. Pure
// functions; any thread.

#include <optional>
#include <set>
#include <string>
#include <variant>

#include "shared/agent/AgentEvent.h"
#include "shared/agent/AgentSeamError.h"
#include "shared/chat/ChatEventWire.h"

namespace velmor {

struct ChatEventMap {
    // A frame body at most this long fits the link (1 MiB less 4 KiB).
    static constexpr std::size_t kFitBytes = 1044480;
    static constexpr std::size_t kThinkingCharacters = 4000;
    static constexpr const char* kCutShort = "\n\n[cut short]";
    static constexpr const char* kBrakeLine =
        "This turn reached its time or cost limit. Your next message goes on from here.";
    static constexpr const char* kGuardLine =
        "Velmor stopped your AI: its safety check went quiet, so nothing more was done.";

    static ChatStepWire step(const ToolCall& call);
    // The word a tool call adds to its turn's seen set.
    static std::string seenWord(const ToolKind& kind);
    // "web", "addon", "file", "command", "notes" by precedence, else "ai".
    static std::string origin(const std::set<std::string>& seen);
    // The agent event as a chat event on `base` (talk, turn and follow already set); nothing for
    // events without chat meaning and for the hand-over door call.
    static std::optional<ChatEventWire> map(const AgentEvent& event, const ChatEventWire& base);
    static bool fits(const ChatEventWire& event);
    static ChatEventWire fitted(ChatEventWire event);
    // The sentence for a failed start: a seam error, or any other description.
    static std::string plain(const std::variant<AgentSeamError, std::string>& error);
    // The bytes valid UTF-8 `text` takes inside a JSON string as the wire writes it (quotes left out).
    static std::size_t escapedBytes(std::string_view text);
};

}  // namespace velmor
