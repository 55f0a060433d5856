#pragma once
// What the chat host knows of its conversations and of their hosted sessions, shared by the turn,
// the door, the safety copies and the session's life. Every field is guarded by `lock`, which is
// held only for short reads and changes, never across an await, a push, or a call into the session
// host, the guard book, the shim door or the snapshot store. The one call made under it is the door
// service's set(), which takes only its own lock.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shared/chat/ChatTurnWire.h"
#include "shared/concurrency/BootSleep.h"
#include "shared/door/DoorScope.h"
#include "velmor_helper/chat/ChatSession.h"
#include "velmor_helper/host/SpendLimits.h"
#include "velmor_helper/services/ChatHost.h"

namespace velmor {

struct ChatLedger {
    // The conversation id of a background piece's sessions is this followed by the piece's id.
    static constexpr const char* kWorkTalk = "work-";

    // A turn's claim on a place while its session starts, and the person's words its door keeps.
    struct Launching {
        std::string talk;
        std::string words;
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

    mutable std::mutex lock;

    // The spend caps of the newest turn, read by the session host at each start.
    SpendLimits limits{std::nullopt, std::nullopt, std::nullopt, 60, 300};
    // Where card answers for a background piece's sessions go.
    ChatHost::WorkFollow workFollow;

    // Per conversation, keyed by its id.
    std::set<std::string> running;
    std::map<std::string, ChatTurnWire> lastTurn;
    std::map<std::string, std::string> words;  // the person's words of the newest turn
    std::set<std::string> stopped;
    std::map<std::string, std::vector<std::string>> follows;  // messages waiting for the next turn
    std::map<std::string, std::string> turnNow;               // the turn under way
    std::set<std::string> working;                            // handed over to an acting session
    std::map<std::string, std::string> hands;                 // why the talking session asked for hands
    std::map<std::string, std::set<std::string>> seen;        // the tool kinds this turn's session used
    std::map<std::string, int> actsAsked;
    std::map<std::string, std::string> talkSession;  // the conversation's newest session
    std::map<std::string, std::vector<Copy>> copies;
    // The hosts the person allowed, keyed by conversation id and real working folder joined with
    // U+001F.
    std::map<std::string, std::set<std::string>> places;
    // Keyed by SessionPlaces::placeKey.
    std::map<std::string, Launching> launching;

    // Per hosted session, keyed by its id.
    std::map<std::string, std::string> sessionTalk;
    std::map<std::string, std::string> sessionWork;  // its real working folder
    std::map<std::string, DoorScope> scopes;
    std::map<std::string, bool> sessionActing;
    std::map<std::string, std::shared_ptr<ChatSession>> liveSessions;
    std::set<std::string> handsPending;
    // Waits for sessions to close (an undo's), rung at each close.
    std::vector<std::weak_ptr<BootAlarm>> sessionEnds;
};

}  // namespace velmor
