#pragma once
// What the chat needs of the helper link: its state, pairing, and the chat and add-on requests.
// The app's LinkChatHelper forwards to VelmorHelperLink; tests that provoke a fault hand in a fake.
// Main thread only; every completion is called once, on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/link/HelperLinkState.h"
#include "shared/chat/ChatForgotWire.h"
#include "shared/chat/ChatLineWire.h"
#include "shared/chat/ChatReplacedWire.h"
#include "shared/chat/ChatTurnWire.h"
#include "shared/guard/ServerSwitchWire.h"

namespace velmor {

class VelmorHelperLink;

class ChatHelperLink {
public:
    virtual ~ChatHelperLink() = default;
    virtual HelperLinkState::Kind state() const = 0;
    virtual void start() = 0;
    // Seconds a sender waits for pairing.
    virtual double pairWait() const = 0;
    // Nothing when the helper took the turn, else the sentence to show.
    virtual void chatTurn(const ChatTurnWire& turn, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void chatStop(const std::string& talk, bool handedOff) = 0;
    // The conversation's kept lines, or nothing.
    virtual void chatLines(const std::string& talk,
                           std::function<void(std::optional<std::vector<ChatLineWire>>)> done) = 0;
    // How many lines went and the sentence about it, or nothing.
    virtual void chatForget(const std::string& talk, const std::vector<std::string>& ids,
                            std::function<void(std::optional<ChatForgotWire>)> done) = 0;
    // True only when the helper marked it.
    virtual void chatReplaced(const ChatReplacedWire& replaced, std::function<void(bool)> done) = 0;
    // The add-on switches, or nothing.
    virtual void servers(std::function<void(std::optional<std::vector<ServerSwitchWire>>)> done) = 0;
    virtual void serverSwitch(const ServerSwitchWire& change, std::function<void(bool)> done) = 0;
    // Whether the helper answers at all: true for any answer, false when the link failed or the
    // helper said nothing in the link's time.
    virtual void ping(std::function<void(bool)> done) = 0;
    // A count that moves whenever a frame from the helper arrives, whatever it carries.
    virtual std::uint64_t heard() const = 0;
};

class LinkChatHelper final : public ChatHelperLink {
public:
    void ping(std::function<void(bool)> done) override;
    std::uint64_t heard() const override;
    explicit LinkChatHelper(VelmorHelperLink& link) : m_link(link) {}
    HelperLinkState::Kind state() const override;
    void start() override;
    double pairWait() const override;
    void chatTurn(const ChatTurnWire& turn, std::function<void(std::optional<std::string>)> done) override;
    void chatStop(const std::string& talk, bool handedOff) override;
    void chatLines(const std::string& talk,
                   std::function<void(std::optional<std::vector<ChatLineWire>>)> done) override;
    void chatForget(const std::string& talk, const std::vector<std::string>& ids,
                    std::function<void(std::optional<ChatForgotWire>)> done) override;
    void chatReplaced(const ChatReplacedWire& replaced, std::function<void(bool)> done) override;
    void servers(std::function<void(std::optional<std::vector<ServerSwitchWire>>)> done) override;
    void serverSwitch(const ServerSwitchWire& change, std::function<void(bool)> done) override;

private:
    VelmorHelperLink& m_link;
};

}  // namespace velmor
