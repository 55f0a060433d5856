#pragma once
// What the chat answers through a session's door: a talking session asking for hands (the turn
// goes on in an acting session, and the talking one is stopped if it has not ended in time), and a
// session proposing an act (a reminder, a kept line, a read-back, a forgetting), which becomes a
// card in the chat.
//
// Threads: both are called on the door service's threads; the hands wait runs as a coroutine on
// the executor. What they read and change is in the ledger, under its lock.

#include <chrono>
#include <memory>
#include <string>

#include "velmor_helper/chat/ChatLedger.h"
#include "velmor_helper/chat/ChatServices.h"
#include "velmor_helper/door/DoorAct.h"
#include "velmor_helper/services/DoorCall.h"

namespace velmor {

class ChatDoor {
public:
    static constexpr int kMostActs = 6;
    static constexpr std::size_t kReportsCharacters = 200;

    struct Deps {
        ChatLedger& ledger;
        const ChatServices& services;
        // How long a talking session that asked for hands may go on before it is stopped.
        std::chrono::milliseconds handsWait;
        // The chat host's life: the hands wait holds it while it stops the session.
        std::weak_ptr<void> life;
    };

    explicit ChatDoor(Deps deps) : m_deps(std::move(deps)) {}

    DoorReply handsAsked(const std::string& session, const std::string& reason);
    DoorReply actAsked(const std::string& session, const DoorAct& act);

    // A reply of the chat's own words.
    static DoorReply reply(bool ok, std::string value);

private:
    // Constant after construction.
    const Deps m_deps;
};

}  // namespace velmor
