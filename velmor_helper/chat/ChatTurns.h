#pragma once
// A chat turn from the moment the link hands it in until it ends: the turn is checked and started
// in its own task, passed through a hosted Claude Code session (a talking run, or an acting one in
// the turn's folders or the life's scratch folder) whose events are pushed back as chat events,
// and handed over to an acting session when the talking one asks for hands. A card the person
// answered queues a follow-up that starts once the conversation is idle; "undo that" is answered
// from the safety copies.
//
// Threads: take() runs on the link host's chat lane, followed() on the card desk's, the turns
// themselves as coroutines on the executor. What they share is in the ledger, under its lock.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/agent/AgentProgram.h"
#include "shared/chat/ChatTurnWire.h"
#include "velmor_helper/chat/ChatCopies.h"
#include "velmor_helper/chat/ChatLedger.h"
#include "velmor_helper/chat/ChatServices.h"
#include "velmor_helper/chat/ChatSetup.h"
#include "velmor_helper/guard/CardFollow.h"
#include "velmor_helper/host/SessionHost.h"
#include "velmor_helper/host/SpendLimits.h"
#include "velmor_helper/records/TalkID.h"
#include "velmor_helper/services/ChatHost.h"

namespace velmor {

class ChatTurns {
public:
    struct Deps {
        const ChatSetup& setup;
        const ChatServices& services;
        ChatLedger& ledger;
        ChatCopies& copies;
        std::shared_ptr<SessionHost> host;
        // The chat host's life: a turn under way holds it.
        std::weak_ptr<void> life;
    };

    explicit ChatTurns(Deps deps) : m_deps(std::move(deps)) {}

    // Checks the turn and, when accepted, starts it: nothing, or the refusal sentence.
    std::optional<std::string> take(const ChatTurnWire& turn);
    void followed(const CardFollow& follow);
    void setWorkFollow(ChatHost::WorkFollow follow);

    SpendLimits limitsNow() const;
    std::set<std::string> running() const;

private:
    using End = std::function<void(TurnEndReason reason, const std::optional<std::string>& line)>;

    // A turn's coroutine holds `life` until it is over.

    static asio::awaitable<void> runEntry(std::shared_ptr<void> life, ChatTurns* self, ChatTurnWire turn,
                                          std::string text, bool follow);
    static asio::awaitable<void> undoEntry(std::shared_ptr<void> life, ChatTurns* self, ChatTurnWire turn);
    asio::awaitable<void> run(ChatTurnWire turn, std::string text, bool follow);
    asio::awaitable<std::optional<std::string>> pass(ChatTurnWire turn, TalkID talk, AgentProgram program,
                                                     std::vector<std::string> folders,
                                                     std::vector<std::string> closed, bool acting,
                                                     std::string text, std::vector<std::string> images,
                                                     bool follow, End end);
    void finished(const std::string& talk);
    // The caller holds the ledger's lock.
    void startIfIdle(const std::string& talk);
    void startFollow(const ChatTurnWire& last, const std::string& text);

    // Constant after construction.
    const Deps m_deps;
};

}  // namespace velmor
