#pragma once
// The turn under way: sending and queueing the person's message, handing the turn to the helper
// and asking while it runs whether the helper is still there, the chat events the helper pushes
// for the turn, stopping, and settling the turn's rows into the day's recorded lines at its end.
// It owns the reply under way; the cards, the days and the AI's acts are its neighbours' seams.
//
// Threads: the main thread only. Answers from the helper link arrive there; each holds the turn
// through a weak token and first checks that the turn it was made for is still current. Timers
// run on the Clock seam.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/chat/ChatRecords.h"
#include "Velmor/chat/VelmorChatMessage.h"
#include "Velmor/chat/VelmorThreadLive.h"
#include "Velmor/core/Clock.h"
#include "Velmor/runner/VelmorEntry.h"

namespace velmor {

class ChatComposerState;
class ChatHelperLink;
class VelmorAgentChat;

struct VelmorQueued {
    std::string text;
    std::vector<std::string> images;
    bool operator==(const VelmorQueued&) const = default;
};

class VelmorThreadTurn {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // While the helper runs a turn it is asked whether it is there this often; a question left
    // unanswered this long ends the turn as a lost link does. Nothing is asked between turns.
    static constexpr double kPingEvery = 10;
    static constexpr double kPingBound = 15;
    // The bound is counted in slices the app itself was awake for: a slice that comes late (a
    // loaded machine did not run the app, or it was stopped) counts as one, so the helper's answer
    // waiting in the socket is read before the turn is given up. Anything heard from the helper
    // during the bound answers for it.
    static constexpr double kPingSlice = 1;
    static constexpr const char* kLostTouch =
        "Velmor lost touch with its helper, so this answer did not finish. Your next message goes on from "
        "here.";

    struct TurnAnchor {
        enum class Case { User, Reply, LastUser } c;
        std::string id;
        bool replied = false;
        bool operator==(const TurnAnchor&) const = default;
    };

    struct Deps {
        ChatHelperLink* link = nullptr;
        VelmorAgentChat* agent = nullptr;
        ChatComposerState* composer = nullptr;
        Clock* clock = nullptr;
        std::string shotsRoot;  // the private folder of the turns' picture copies
        // The runner takes the thread's verbs and a user folder is chosen.
        std::function<bool()> available;
        // The days: today's refresh (`then` hears whether it was read) and today's lines.
        std::function<void(std::function<void(bool)> then)> reloadToday;
        std::function<const std::vector<VelmorEntry>*()> todayEntries;
        // The cards: a line card after line `after`; the words of a notice card's Try again, the
        // card taken away; the loose cards `ids` anchored after line `anchor`.
        std::function<void(const std::string& line, const std::optional<std::string>& after)> note;
        std::function<std::optional<std::string>(const std::string& id)> takeRetry;
        std::function<void(const std::vector<std::string>& ids, const std::string& anchor)> anchor;
        // An act the AI proposed during the turn, with the line it follows and the person's words.
        std::function<void(const ChatActRecord& act, const std::optional<std::string>& after,
                           const std::string& words)>
            act;
        std::function<void()> changed;
        std::function<void(const std::string&)> log;
        std::function<TimePoint()> now;
    };

    explicit VelmorThreadTurn(Deps deps);
    ~VelmorThreadTurn();
    VelmorThreadTurn(const VelmorThreadTurn&) = delete;
    VelmorThreadTurn& operator=(const VelmorThreadTurn&) = delete;

    const std::optional<VelmorLive>& live() const { return m_reply.live(); }
    bool running() const { return m_running; }
    const std::optional<VelmorQueued>& queued() const { return m_queued; }
    // The cards the last turn made while it ran, until they are anchored to its lines.
    const std::vector<std::string>& turnNotes() const { return m_turnNotes; }

    void send(const std::string& text, const std::vector<std::string>& images, bool work);
    void queue(const std::string& text, const std::vector<std::string>& images);
    void sendQueuedNow();
    void takeQueued();  // the queued line's edit: the message goes back to the composer
    void giveBack(const VelmorQueued& message);
    void stop();
    void tryAgain(const std::string& noteID);
    // The person's message the helper refused, shown as not sent, goes again as it was.
    void sendAgain();

    void agentEvent(const ChatEventRecord& event);
    void agentLinkDropped();
    void helperCards(const std::vector<CardFacts>& cards) { m_reply.helperCards(cards); }

    // A card added without an anchor: while a turn is under way it anchors with the turn's lines.
    void noteAdded(const std::string& id);
    // Today's lines were read: an ended turn whose day could not be read settles now.
    void todayRead();
    // The live rows go (their line is forgotten), and the turn stops if it still runs.
    void dropLive();

    static std::optional<TurnAnchor> turnAnchor(const std::optional<std::string>& user,
                                                const std::optional<std::string>& reply,
                                                const std::vector<VelmorEntry>& lines);

private:
    using Token = std::weak_ptr<bool>;
    Token token() const { return m_alive; }
    TimePoint now() const { return m_deps.now(); }

    void begin(const std::string& text, std::optional<VelmorChatMessage> user,
               std::optional<std::string> userMsg, std::optional<std::string> restore,
               std::vector<std::string> images);
    void agentBegin(const std::string& text, std::optional<std::string> restore,
                    std::vector<std::string> images);
    void handOver(std::string turnID, ChatTurnRecord record, double deadline);
    void localEnd(TurnEndReason reason, std::optional<std::string> line);
    void agentEnded(const ChatEventRecord& event);
    void agentHands(const ChatEventRecord& event);
    // An ended turn's rows give way to its recorded lines, and its cards anchor to them.
    void settleTurn(std::vector<std::string> taken);
    void sendQueued();
    void setRunning(bool running);
    void endShots();
    // The liveness questions of a turn the helper took: armed when it is taken, dropped when it
    // ends.
    void watchHelper(const std::string& turn);
    void pingHelper(const std::string& turn);
    void pingSlice(const std::string& turn, std::uint64_t heard, std::shared_ptr<bool> answered, int left);
    void lostHelper(const std::string& turn);
    void stopWatchingHelper();
    void stoppingDone();

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    VelmorThreadLive m_reply;

    bool m_running = false;
    std::optional<VelmorQueued> m_queued;
    std::optional<std::string> m_shotsDir;
    std::optional<std::string> m_agentTurn;
    std::string m_agentTalk;
    std::optional<std::string> m_agentRestore;
    std::optional<std::string> m_agentTaken;
    std::optional<std::string> m_agentStoppedEarly;
    // The next question to the helper during a taken turn, and the bound of the one asked.
    Clock::Ticket m_pingTicket = 0;
    Clock::Ticket m_pingBoundTicket = 0;
    // A turn stopped here whose end the helper has not told yet: a queued message waits for it
    // (the helper takes no second turn in the same conversation), at most kPingBound.
    std::optional<std::string> m_agentStopping;
    Clock::Ticket m_stoppingTicket = 0;
    std::string m_agentWords;
    std::vector<std::string> m_agentImages;  // the originals of the current turn's pictures
    std::vector<std::string> m_turnNotes;
    // Today's user lines when the turn began: what a refused turn's day holds beyond them was
    // kept during the turn.
    std::set<std::string> m_linesBefore;
    // The cards of an ended turn whose day could not be read when it ended.
    std::optional<std::vector<std::string>> m_unsettledTurn;
};

}  // namespace velmor
