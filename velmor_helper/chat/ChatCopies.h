#pragma once
// The safety copies a conversation's sessions caused, and putting the newest one back: the guard
// book reports each copy it makes, "undo that" puts the conversation's newest copy back once its
// sessions have closed, and a No to a git folder card puts back the copy of the session's turn.
//
// Threads: snapshotMade() runs on the guard book's threads, undoer() on a session's strand and the
// undo it returns on the card desk's threads, undo() as a coroutine on the executor. The copies
// are kept in the ledger, under its lock.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/chat/ChatTurnWire.h"
#include "velmor_helper/chat/ChatKeptRecord.h"
#include "velmor_helper/chat/ChatLedger.h"
#include "velmor_helper/chat/ChatServices.h"
#include "velmor_helper/host/SessionHost.h"

namespace velmor {

class ChatCopies {
public:
    static constexpr std::size_t kMostCopies = 20;
    // How long an undo waits for the conversation's sessions to close.
    static constexpr std::chrono::milliseconds kUndoWait{5000};

    struct Deps {
        ChatLedger& ledger;
        const ChatServices& services;
        ChatKeptRecord& kept;
        std::shared_ptr<SessionHost> host;
        // The chat host's life: a put-back that runs later holds it.
        std::weak_ptr<void> life;
    };

    explicit ChatCopies(Deps deps) : m_deps(std::move(deps)) {}

    void snapshotMade(const std::string& session, const std::string& snapshot, const std::string& folder);
    // What puts back the newest safety copy of the session's conversation as it is now, once: a
    // copy already put back (or gone) is left alone.
    std::function<void()> undoer(const std::string& session);
    // Answers an "undo that" turn and keeps its two lines; the caller ends the turn.
    asio::awaitable<void> undo(ChatTurnWire turn);
    std::vector<ChatLedger::Copy> copies(const std::string& talk) const;

private:
    // Constant after construction.
    const Deps m_deps;
};

}  // namespace velmor
