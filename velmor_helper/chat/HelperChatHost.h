#pragma once
// The helper's side of the application's chat, made of the pieces it owns and wires together: the
// turn (ChatTurns: a "chat-turn" becomes a run in its own task, passed through a hosted Claude Code
// session whose events are pushed back as chat events, handed over to an acting session when the
// talking one needs tools, and followed up when the person answered a card), the kept record
// (ChatKeptRecord: the chat page reads, forgets and marks kept lines), the door (ChatDoor: hands
// and acts asked by a session), the safety copies (ChatCopies: "undo that" puts back the
// conversation's newest copy) and the session's life (ChatSessions: opening, ending, stopping and
// handing off sessions, the acting sessions of background work among them). What the pieces share
// is the ledger (ChatLedger).
//
// Threads: take, stop, lines, forget and replaced run one at a time on the link host's chat lane; runs,
// undos and follow-ups run as coroutines on the executor; the guard book, the door service and
// the card desk call back from their own threads. The ledger's lock guards every per-conversation
// and per-session field and is held only for short reads and changes, never across an await, a
// push, or a call into the session host, the guard book, the shim door or the snapshot store. The
// one call made under it is the door service's set(), which takes only its own lock. The pieces
// live as long as the host; a coroutine or callback that outlives a call holds the host.

#include <asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/chat/ChatForgetWire.h"
#include "shared/chat/ChatForgotWire.h"
#include "shared/chat/ChatLineWire.h"
#include "shared/chat/ChatReplacedWire.h"
#include "shared/chat/ChatTurnWire.h"
#include "shared/core/Status.h"
#include "velmor_helper/chat/ChatLedger.h"
#include "velmor_helper/chat/ChatServices.h"
#include "velmor_helper/chat/ChatSetup.h"
#include "velmor_helper/door/DoorAct.h"
#include "velmor_helper/guard/CardFollow.h"
#include "velmor_helper/host/SessionHost.h"
#include "velmor_helper/services/ChatHost.h"
#include "velmor_helper/services/DoorCall.h"

namespace velmor {

class ChatCopies;
class ChatDoor;
class ChatKeptRecord;
class ChatSessions;
class ChatTurns;

class HelperChatHost final : public ChatHost {
public:
    using Setup = ChatSetup;
    using Services = ChatServices;
    using Started = ChatSetup::Started;
    using Launch = ChatSetup::Launch;
    using Copy = ChatLedger::Copy;

    static constexpr const char* kStopping = "Velmor's chat is stopping.";

    // Makes the chat folder and its stores, the session host, and installs the callbacks on the
    // desk, the guard book and the door service. The failure names what could not be made.
    static Result<std::shared_ptr<HelperChatHost>> make(Setup setup, Services services);
    ~HelperChatHost() override;

    // ChatHost.
    std::optional<std::string> take(const ChatTurnWire& turn) override;
    void stop(const std::string& talk) override;
    void handedOff(const std::string& talk) override;
    std::optional<std::vector<ChatLineWire>> lines(const std::string& talk) override;
    std::optional<ChatForgotWire> forget(const ChatForgetWire& forget) override;
    bool replaced(const ChatReplacedWire& replaced) override;
    std::optional<std::string> workRefusal(const std::string& folder,
                                           const std::vector<std::string>& appClosed) override;
    asio::awaitable<void> stopAll() override;
    asio::awaitable<WorkStarted> startWork(WorkLaunch launch) override;
    void setWorkFollow(WorkFollow follow) override;

    std::optional<std::vector<ChatLineWire>> keptLines(const std::string& talk);

    // What the card desk, the guard book and the door service call.
    void followed(const CardFollow& follow);
    void snapshotMade(const std::string& session, const std::string& snapshot, const std::string& folder);
    DoorReply handsAsked(const std::string& session, const std::string& reason);
    DoorReply actAsked(const std::string& session, const DoorAct& act);

    // For tests and the bench: a snapshot of the conversations with a turn under way.
    std::set<std::string> running() const;
    std::vector<Copy> copies(const std::string& talk) const;
    std::size_t liveSessions() const;
    const std::string& chatFolder() const { return m_chatFolder; }
    const std::shared_ptr<SessionHost>& sessionHost() const { return m_host; }

private:
    HelperChatHost(Setup setup, Services services);

    // Constant after construction.
    const Setup m_setup;
    const Services m_services;
    const std::string m_chatFolder;
    std::unique_ptr<ChatKeptRecord> m_kept;
    std::shared_ptr<SessionHost> m_host;
    // What the pieces share; each guards its share under the ledger's lock.
    ChatLedger m_ledger;
    std::unique_ptr<ChatCopies> m_copies;
    std::unique_ptr<ChatSessions> m_sessions;
    std::unique_ptr<ChatDoor> m_door;
    std::unique_ptr<ChatTurns> m_turns;
};

}  // namespace velmor
