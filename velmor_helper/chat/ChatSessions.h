#pragma once
// The life of the chat's hosted sessions: opening one for a turn's claim (the session host's
// start) or for a piece of background work, with its door, push hold, guard and git folder look;
// closing what it opened when its stream ends; and stopping, handing off and stopping all.
//
// Threads: start(), open() and startWork() run as coroutines on the executor, a session's end on
// its strand; stop() and handedOff() on the link host's chat lane, and workRefusal() on the
// work side's. What they share is in the ledger, under its lock.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/agent/SessionSpec.h"
#include "velmor_helper/chat/ChatCopies.h"
#include "velmor_helper/chat/ChatKeptRecord.h"
#include "velmor_helper/chat/ChatLedger.h"
#include "velmor_helper/chat/ChatServices.h"
#include "velmor_helper/chat/ChatSetup.h"
#include "velmor_helper/host/SessionHost.h"
#include "velmor_helper/services/ChatHost.h"

namespace velmor {

class ChatSessions {
public:
    struct Deps {
        const ChatSetup& setup;
        const ChatServices& services;
        ChatLedger& ledger;
        ChatKeptRecord& kept;
        ChatCopies& copies;
        std::shared_ptr<SessionHost> host;
        // The chat host's life: a session's end and its git folder look hold it.
        std::weak_ptr<void> life;
    };

    explicit ChatSessions(Deps deps) : m_deps(std::move(deps)) {}

    // The session host's start: opens the session a turn's claim on its place asked for.
    asio::awaitable<SessionHost::Started> start(SessionSpec spec, std::optional<SessionID> resume);
    std::optional<std::string> workRefusal(const std::string& folder,
                                           const std::vector<std::string>& appClosed);
    asio::awaitable<ChatHost::WorkStarted> startWork(ChatHost::WorkLaunch launch);

    void stop(const std::string& talk);
    void handedOff(const std::string& talk);
    asio::awaitable<void> stopAll();

    std::size_t live() const;

private:
    // The notes folders of the turn that claimed the place: the door serves them to the session.
    struct Notes {
        std::string data, engine, skills;
    };

    asio::awaitable<ChatSetup::Started> open(SessionSpec spec, std::optional<SessionID> resume,
                                             std::string talk, std::string words, std::optional<Notes> notes);
    void ended(const std::string& session);

    // Constant after construction.
    const Deps m_deps;
};

}  // namespace velmor
