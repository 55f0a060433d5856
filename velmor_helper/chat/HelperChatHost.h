#pragma once
// The helper's side of the application's chat. A "chat-turn" becomes a run in its own task: the
// turn is checked, passed through a hosted Claude Code session (a talking run, or an acting one in
// the turn's folders or the life's scratch folder) by the session host, and the session's events
// are pushed back as chat events. A talking session that needs tools hands the ask over to an
// acting one; a card the person answered lets the waiting session go on; "undo that" puts back
// the conversation's newest safety copy; the chat page reads, forgets and marks kept lines
// (ChatKeptRecord). It also opens the acting sessions of background work.
//
// Threads: take, stop, lines, forget and replaced run one at a time on the link host's chat lane; runs,
// undos and follow-ups run as coroutines on the executor; the guard book, the door service and
// the card desk call back from their own threads. m_lock guards every per-conversation field and
// is held only for short reads and changes, never across an await, a push, or a call into the
// session host, the guard book, the shim door or the snapshot store. The one call made under it is
// the door service's set(), which takes only its own lock.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "shared/agent/AgentSession.h"
#include "shared/agent/SessionSpec.h"
#include "shared/chat/ChatEventWire.h"
#include "shared/chat/ChatForgetWire.h"
#include "shared/chat/ChatForgotWire.h"
#include "shared/chat/ChatLineWire.h"
#include "shared/chat/ChatReplacedWire.h"
#include "shared/chat/ChatTurnWire.h"
#include "shared/door/DoorScope.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/claude/ClaudeCodeStarter.h"
#include "velmor_helper/door/DoorAct.h"
#include "velmor_helper/guard/CardFollow.h"
#include "velmor_helper/host/SessionHost.h"
#include "velmor_helper/services/ChatHost.h"
#include "velmor_helper/services/DoorCall.h"

namespace velmor {

class BootAlarm;
class ShimDoor;
class SessionGuardBook;
class ApprovalCardDesk;
class ScopedDoorService;
class FileSnapshotStore;
class PushHold;
class ChatSession;
class ChatKeptRecord;

class HelperChatHost final : public ChatHost, public std::enable_shared_from_this<HelperChatHost> {
public:
    using Push = std::function<void(const ChatEventWire&)>;
    using Started = std::variant<std::shared_ptr<AgentSession>, AgentSeamError>;
    // Starts one hosted Claude Code run: the starter's start, or a test's stand-in.
    using Launch =
        std::function<Started(asio::any_io_executor, const SessionSpec&, const std::optional<SessionID>&)>;

    static constexpr std::size_t kMostCopies = 20;
    static constexpr int kMostActs = 6;
    static constexpr std::size_t kReportsCharacters = 200;
    // How long an undo waits for the conversation's sessions to close.
    static constexpr std::chrono::milliseconds kUndoWait{5000};
    static constexpr const char* kInstall =
        "Install Claude Code first: Velmor's chat runs on your own Claude Code.";
    static constexpr const char* kStopping = "Velmor's chat is stopping.";

    struct Setup {
        std::string folder;  // the helper folder; the chat folder is "chat" inside it
        ClaudeCodeStarter starter;
        std::function<std::optional<AgentProgram>()> program;
        // The update sentence for a program below the floor; the helper leaves it empty on purpose
        // for ClaudeCodeFind::tooOld (tests give a floor of their own).
        std::function<std::optional<std::string>(const AgentProgram&)> tooOld{};
        std::string scratch;  // home + "/Velmor Scratch"
        std::string home;
        double canaryWait = 5.0;
        std::chrono::milliseconds handsWait{60000};
        std::chrono::milliseconds talkTime{600000};
        std::chrono::milliseconds actTime{1800000};
        std::shared_ptr<PushHold> hold;
        // The starter's start when empty.
        Launch launch{};
    };
    struct Services {
        asio::any_io_executor executor;
        std::shared_ptr<ShimDoor> shims;
        std::shared_ptr<SessionGuardBook> book;
        std::shared_ptr<ApprovalCardDesk> desk;
        std::shared_ptr<ScopedDoorService> doors;
        std::shared_ptr<FileSnapshotStore> snapshots;  // the guard book's store; undo needs it
        std::shared_ptr<HelperLog> log;
        // The file calls of the chat record, the kept words and the replaced marks.
        FileCalls files{};
        Push push;
    };
    // One safety copy a conversation's sessions caused. `others` are the further folders the same
    // copy key covers (a turn copies each write root it writes in).
    struct Copy {
        std::string snapshot;
        std::string project;
        std::string turn;
        std::vector<std::string> others;
        bool operator==(const Copy&) const = default;
    };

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

    // 2 × `bytes` lower-case hexadecimal digits from the secure random source.
    static std::string randomHex(std::size_t bytes);

private:
    // The conversation id of a background piece's sessions is this followed by the piece's id.
    static constexpr const char* kWorkTalk = "work-";
    using End = std::function<void(TurnEndReason reason, const std::optional<std::string>& line)>;
    struct Launching {
        std::string talk;
        std::string words;
    };
    struct Notes {
        std::string data, engine, skills;
    };

    HelperChatHost(Setup setup, Services services);

    static asio::awaitable<void> runEntry(std::shared_ptr<HelperChatHost> self, ChatTurnWire turn,
                                          std::string text, bool follow);
    static asio::awaitable<void> undoEntry(std::shared_ptr<HelperChatHost> self, ChatTurnWire turn);
    asio::awaitable<void> run(ChatTurnWire turn, std::string text, bool follow);
    asio::awaitable<std::optional<std::string>> pass(ChatTurnWire turn, TalkID talk, AgentProgram program,
                                                     std::vector<std::string> folders,
                                                     std::vector<std::string> closed, bool acting,
                                                     std::string text, std::vector<std::string> images,
                                                     bool follow, End end);
    asio::awaitable<void> undo(ChatTurnWire turn);
    asio::awaitable<SessionHost::Started> startSession(SessionSpec spec, std::optional<SessionID> resume);
    asio::awaitable<Started> openSession(SessionSpec spec, std::optional<SessionID> resume, std::string talk,
                                         std::string words, std::optional<Notes> notes);
    void ended(const std::string& session);
    // What puts back the newest safety copy of the session's conversation as it is now, once: a
    // copy already put back (or gone) is left alone.
    std::function<void()> copyUndoer(const std::string& session);
    void finished(const std::string& talk);
    // The caller holds m_lock.
    void startIfIdle(const std::string& talk);
    void startFollow(const ChatTurnWire& last, const std::string& text);
    std::vector<std::string> closedList(const std::vector<std::string>& closed,
                                        const std::string& open) const;
    SpendLimits limitsNow() const;
    void say(const std::string& line) const;

    // Constant after construction.
    const Setup m_setup;
    const Services m_services;
    const std::string m_chatFolder;
    std::unique_ptr<ChatKeptRecord> m_kept;
    std::shared_ptr<SessionHost> m_host;

    // Guarded by m_lock.
    mutable std::mutex m_lock;
    SpendLimits m_limits;
    std::set<std::string> m_running;
    std::map<std::string, ChatTurnWire> m_lastTurn;
    std::map<std::string, std::set<std::string>> m_places;
    std::map<std::string, std::string> m_words;
    std::set<std::string> m_stopped;
    std::map<std::string, std::string> m_sessionWork;
    std::map<std::string, std::vector<std::string>> m_follows;
    std::map<std::string, Launching> m_launching;
    std::map<std::string, std::string> m_sessionTalk;
    // Waits for sessions to close (an undo's), rung at each close.
    std::vector<std::weak_ptr<BootAlarm>> m_sessionEnds;
    std::map<std::string, std::string> m_talkSession;
    std::map<std::string, DoorScope> m_scopes;
    std::map<std::string, bool> m_sessionActing;
    std::map<std::string, std::shared_ptr<ChatSession>> m_liveSessions;
    std::map<std::string, std::string> m_hands;
    std::map<std::string, std::string> m_turnNow;
    std::map<std::string, std::vector<Copy>> m_copies;
    std::set<std::string> m_working;
    std::set<std::string> m_handsPending;
    std::map<std::string, std::set<std::string>> m_seen;
    std::map<std::string, int> m_actsAsked;
    WorkFollow m_workFollow;
};

}  // namespace velmor
