/*
 * Builds the chat host and then acts as a thin front. make() opens the kept record, creates the
 * session host and the pieces that share one ledger, and connects the desk, the guard book and the
 * door service to them. After that, a call on the host is handed to the piece that does the work,
 * so the forwarding methods hold no logic or locking of their own. The callbacks reach the host
 * through a weak pointer, and one that fires after it is gone gives a fallback answer or does
 * nothing.
 */
#include "velmor_helper/chat/HelperChatHost.h"

#include <sys/stat.h>

#include "velmor_helper/chat/ChatCopies.h"
#include "velmor_helper/chat/ChatDoor.h"
#include "velmor_helper/chat/ChatKeptRecord.h"
#include "velmor_helper/chat/ChatSessions.h"
#include "velmor_helper/chat/ChatTurns.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/SessionGuardBook.h"

namespace velmor {

namespace {

constexpr const char* kBaseMcp = "{\"mcpServers\":{}}";

}  // namespace

// m_chatFolder is built from m_setup, not from the moved-from parameter, which relies on m_setup
// being declared first in the class.
HelperChatHost::HelperChatHost(Setup setup, Services services)
    : m_setup(std::move(setup)), m_services(std::move(services)), m_chatFolder(m_setup.folder + "/chat") {}

// Defaulted here, where the piece types are complete; the header only forward-declares them, and
// unique_ptr needs the full type to delete one.
HelperChatHost::~HelperChatHost() = default;

// The steps that return a failure come first, so a failed make() leaves no callback installed on
// the desk, the book or the doors.
Result<std::shared_ptr<HelperChatHost>> HelperChatHost::make(Setup setup, Services services) {
    std::shared_ptr<HelperChatHost> chat(new HelperChatHost(std::move(setup), std::move(services)));
    const std::string& folder = chat->m_chatFolder;
    if (Status own = ShimDoor::ownFolder(folder); !own) return own;
    auto kept = ChatKeptRecord::open(folder, chat->m_services.files, chat->m_services.log);
    if (!kept) return kept.status();
    chat->m_kept = std::move(kept.value());
    for (const char* name : {"talk-mcp.json", "worn-mcp.json"}) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        // Whatever already has this name is left as it is, even a dangling link, since lstat does
        // not follow links. The file is written only when lstat fails.
        if (::lstat(path.c_str(), &status) == 0) continue;
        if (auto error = ClaudeCodeStarter::writePrivate(kBaseMcp, path))
            return Status::io(error->description());
    }

    // The host owns m_host, which keeps the callbacks given to it; a strong pointer inside them
    // would form a cycle and the host would not be freed.
    std::weak_ptr<HelperChatHost> weak = chat;
    chat->m_host = SessionHost::make(
        chat->m_services.executor,
        [weak](SessionSpec spec, std::optional<SessionID> resume) -> asio::awaitable<SessionHost::Started> {
            // The locked pointer lives in the coroutine frame, keeping the host and m_sessions
            // alive until start() has finished. m_sessions is still null at this point of make(),
            // so no session may start before it is set below.
            auto self = weak.lock();
            if (!self) co_return std::string("the helper is stopping");
            auto started = co_await self->m_sessions->start(std::move(spec), std::move(resume));
            co_return started;
        },
        chat->m_kept->record(), chat->m_kept->kept(),
        [weak] {
            if (auto self = weak.lock()) return self->m_turns->limitsNow();
            SpendLimits initial;
            initial.startsPerHour = 60;
            initial.startsPerDay = 300;
            return initial;
        });
    const Setup& made = chat->m_setup;
    const Services& parts = chat->m_services;
    // Made before the sessions and the turns, whose Deps are given *m_copies; moving this below
    // them would dereference a null pointer.
    chat->m_copies = std::make_unique<ChatCopies>(ChatCopies::Deps{
        .ledger = chat->m_ledger,
        .services = parts,
        .kept = *chat->m_kept,
        .host = chat->m_host,
        .life = chat,
    });
    chat->m_sessions = std::make_unique<ChatSessions>(ChatSessions::Deps{
        .setup = made,
        .services = parts,
        .ledger = chat->m_ledger,
        .kept = *chat->m_kept,
        .copies = *chat->m_copies,
        .host = chat->m_host,
        .life = chat,
    });
    chat->m_door = std::make_unique<ChatDoor>(ChatDoor::Deps{
        .ledger = chat->m_ledger,
        .services = parts,
        .handsWait = made.handsWait,
        .life = chat,
    });
    chat->m_turns = std::make_unique<ChatTurns>(ChatTurns::Deps{
        .setup = made,
        .services = parts,
        .ledger = chat->m_ledger,
        .copies = *chat->m_copies,
        .host = chat->m_host,
        .life = chat,
    });

    // The callbacks go in last, when the pieces they forward to exist, because they may fire from
    // another thread at once. Desk, book and doors are each optional.
    if (parts.desk) {
        parts.desk->setOnFollow([weak](const CardFollow& follow) {
            if (auto self = weak.lock()) self->followed(follow);
        });
    }
    if (parts.doors) {
        // The door service needs a reply in either case, so once the host is gone it gets a false
        // one with the stopping text.
        parts.doors->setHands([weak](const std::string& session, const std::string& reason) {
            if (auto self = weak.lock()) return self->handsAsked(session, reason);
            return ChatDoor::reply(false, kStopping);
        });
    }
    if (parts.book) {
        parts.book->setSnapshotWatch(
            [weak](const std::string& session, const std::string& snapshot, const std::string& folder) {
                if (auto self = weak.lock()) self->snapshotMade(session, snapshot, folder);
            });
    }
    if (parts.doors) {
        parts.doors->setActs([weak](const std::string& session, const DoorAct& act) {
            if (auto self = weak.lock()) return self->actAsked(session, act);
            return ChatDoor::reply(false, kStopping);
        });
        parts.doors->setMarks(chat->m_kept->marks());
    }
    return chat;
}

std::optional<std::string> HelperChatHost::take(const ChatTurnWire& turn) {
    return m_turns->take(turn);
}

void HelperChatHost::stop(const std::string& talk) {
    m_sessions->stop(talk);
}

void HelperChatHost::handedOff(const std::string& talk) {
    m_sessions->handedOff(talk);
}

asio::awaitable<void> HelperChatHost::stopAll() {
    co_await m_sessions->stopAll();
}

std::optional<std::vector<ChatLineWire>> HelperChatHost::keptLines(const std::string& talk) {
    return m_kept->lines(talk);
}

std::optional<std::vector<ChatLineWire>> HelperChatHost::lines(const std::string& talk) {
    return m_kept->lines(talk);
}

std::optional<ChatForgotWire> HelperChatHost::forget(const ChatForgetWire& request) {
    return m_kept->forget(request);
}

bool HelperChatHost::replaced(const ChatReplacedWire& request) {
    return m_kept->replaced(request);
}

std::optional<std::string> HelperChatHost::workRefusal(const std::string& folder,
                                                       const std::vector<std::string>& appClosed) {
    return m_sessions->workRefusal(folder, appClosed);
}

// The launch is taken by value so that it lives in the coroutine frame. The body runs only once
// awaited, and the host has to stay alive until it ends.
asio::awaitable<ChatHost::WorkStarted> HelperChatHost::startWork(WorkLaunch launch) {
    co_return co_await m_sessions->startWork(std::move(launch));
}

void HelperChatHost::setWorkFollow(WorkFollow follow) {
    m_turns->setWorkFollow(std::move(follow));
}

void HelperChatHost::followed(const CardFollow& follow) {
    m_turns->followed(follow);
}

void HelperChatHost::snapshotMade(const std::string& session, const std::string& snapshot,
                                  const std::string& folder) {
    m_copies->snapshotMade(session, snapshot, folder);
}

DoorReply HelperChatHost::handsAsked(const std::string& session, const std::string& reason) {
    return m_door->handsAsked(session, reason);
}

DoorReply HelperChatHost::actAsked(const std::string& session, const DoorAct& act) {
    return m_door->actAsked(session, act);
}

std::set<std::string> HelperChatHost::running() const {
    return m_turns->running();
}

std::vector<HelperChatHost::Copy> HelperChatHost::copies(const std::string& talk) const {
    return m_copies->copies(talk);
}

std::size_t HelperChatHost::liveSessions() const {
    return m_sessions->live();
}

}  // namespace velmor
