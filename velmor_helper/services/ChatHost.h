#pragma once
// What the link host and the chat side wiring need of the chat host; the link decodes the chat
// records at its edge and hands them in typed. The chat host itself is built elsewhere. Every call
// returns at once (work is started in the background) except stopAll(), which completes when every
// chat session has stopped. Any thread.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/agent/AgentSeamError.h"
#include "shared/agent/AgentSession.h"
#include "shared/chat/ChatForgetWire.h"
#include "shared/chat/ChatForgotWire.h"
#include "shared/chat/ChatLineWire.h"
#include "shared/chat/ChatReplacedWire.h"
#include "shared/chat/ChatTurnWire.h"

namespace velmor {

class ChatHost {
public:
    // One piece of background work to open an acting session for: the piece's id (already checked
    // by the work host), the folder it works in, its own folder, the application's closed list, its
    // life and model, and the turn time limit.
    struct WorkLaunch {
        std::string id;
        std::string folder;
        std::string own;
        std::vector<std::string> appClosed;
        std::string life;
        std::optional<std::string> model;
        std::chrono::milliseconds timeLimit{10800000};
        // The piece's Claude Code session to take up again (a card answered after its turn ended).
        std::optional<std::string> resume = std::nullopt;
    };
    using WorkStarted = std::variant<std::shared_ptr<AgentSession>, AgentSeamError>;
    // A card answer for a background piece's session: the piece's id and the message for its next turn.
    using WorkFollow = std::function<void(const std::string& piece, const std::string& text)>;

    // The refusal when no chat host answers, or a turn does not decode.
    static constexpr const char* kNotReady = "the chat is not ready in the helper";

    virtual ~ChatHost() = default;

    // Checks the turn and, when accepted, starts it: nothing, or the refusal sentence.
    virtual std::optional<std::string> take(const ChatTurnWire& turn) = 0;
    virtual void stop(const std::string& talk) = 0;
    virtual void handedOff(const std::string& talk) = 0;
    // The kept lines of a conversation, or nothing.
    virtual std::optional<std::vector<ChatLineWire>> lines(const std::string& talk) = 0;
    // How many lines went, or nothing when they could not.
    virtual std::optional<ChatForgotWire> forget(const ChatForgetWire& forget) = 0;
    // True on success.
    virtual bool replaced(const ChatReplacedWire& replaced) = 0;
    // The sentence refusing a project folder for background work, or nothing when it may be used.
    virtual std::optional<std::string> workRefusal(const std::string& folder,
                                                   const std::vector<std::string>& appClosed) = 0;
    virtual asio::awaitable<void> stopAll() = 0;
    // Opens the acting session of one piece of background work, as the chat's acting sessions are
    // opened (guard, door, persona, closed places); the work host owns what it returns.
    virtual asio::awaitable<WorkStarted> startWork(WorkLaunch launch) = 0;
    // Where card answers for a background piece's session go (the work host's next turn).
    virtual void setWorkFollow(WorkFollow follow) = 0;
};

}  // namespace velmor
