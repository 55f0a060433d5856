#pragma once
// What the link host and the chat side wiring need of the chat host. The chat records (turns,
// events, lines) cross the link whole, so they pass through here as JSON. The chat host itself is
// built elsewhere. Every call returns at once (work is started in the background) except
// stopAll(), which completes when every chat session has stopped. Any thread.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class ChatHost {
public:
    virtual ~ChatHost() = default;

    // Checks a ChatTurnWire and, when accepted, starts the turn: nothing, or the refusal sentence.
    virtual std::optional<std::string> take(const nlohmann::json& turn) = 0;
    virtual void stop(const std::string& talk) = 0;
    virtual void handedOff(const std::string& talk) = 0;
    // The kept lines of a conversation (a list of ChatLineWire), or nothing.
    virtual std::optional<nlohmann::json> lines(const std::string& talk) = 0;
    // A ChatForgetWire in; the ChatForgotWire, or nothing when it could not.
    virtual std::optional<nlohmann::json> forget(const nlohmann::json& forget) = 0;
    // A ChatReplacedWire in; true on success.
    virtual bool replaced(const nlohmann::json& replaced) = 0;
    // The sentence refusing a project folder for background work, or nothing when it may be used.
    virtual std::optional<std::string> workRefusal(const std::string& folder,
                                                   const std::vector<std::string>& appClosed) = 0;
    virtual asio::awaitable<void> stopAll() = 0;
};

}  // namespace velmor
