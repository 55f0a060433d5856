#pragma once
// The daily chat's one model, as the shell and the chat views see it: the loaded days, the turn
// under way and the message waiting for it, the day's cards of the chosen folder, the report
// waiting for a read-back and the reports that need their project's Claude Code. It owns one part
// for each (VelmorThreadDays, VelmorThreadNotes, VelmorThreadTurn with its reply, VelmorThreadReports),
// one for the AI's acts and their cards (VelmorThreadActs) and one for what the chat changes in the
// person's records (VelmorThreadRecords), and wires them to each other through their Deps; no part
// sees this class.
//
// Threads: everything here belongs to the main thread. Answers from the runner and the helper link
// arrive there; each completion holds its part through a weak token and first checks that the
// turn, card or load it was made for is still current. Timers run on the Clock seam. Views read
// the state and listen to changed(); they call the operations and never write the state.

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include <vector>
#include "Velmor/core/SettingsKeys.h"

#include "Velmor/chat/ChatRecords.h"
#include "Velmor/chat/ChatRunner.h"
#include "Velmor/chat/VelmorChatMessage.h"
#include "Velmor/chat/VelmorNote.h"
#include "Velmor/chat/VelmorThreadActs.h"
#include "Velmor/chat/VelmorThreadDays.h"
#include "Velmor/chat/VelmorThreadLive.h"
#include "Velmor/chat/VelmorThreadNotes.h"
#include "Velmor/chat/VelmorThreadRecords.h"
#include "Velmor/chat/VelmorThreadReports.h"
#include "Velmor/chat/VelmorThreadTurn.h"
#include "Velmor/core/Clock.h"
#include "Velmor/runner/VelmorEntry.h"
#include "shared/cards/CardFacts.h"

class QSettings;

namespace velmor {

class ChatComposerState;
class ChatHelperLink;
class VelmorAgentChat;
class VelmorThreadCards;

class VelmorThread : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;

    using Phase = VelmorThreadDays::Phase;
    using Older = VelmorThreadDays::Older;

    using TurnAnchor = VelmorThreadTurn::TurnAnchor;

    using CaptureCase = VelmorThreadRecords::CaptureCase;
    using CaptureResult = VelmorThreadRecords::CaptureResult;

    static constexpr double kBatchSeconds = VelmorThreadLive::kBatchSeconds;
    static constexpr std::size_t kMaxThinking = VelmorThreadLive::kMaxThinking;
    static constexpr double kForgetMarkSeconds = VelmorThreadRecords::kForgetMarkSeconds;
    static constexpr double kSlowFilingSeconds = VelmorThreadRecords::kSlowFilingSeconds;
    static constexpr double kGiveUpFilingSeconds = VelmorThreadRecords::kGiveUpFilingSeconds;
    static constexpr double kSlowTurnAfter = 45;
    static constexpr double kPingEvery = VelmorThreadTurn::kPingEvery;
    static constexpr double kPingBound = VelmorThreadTurn::kPingBound;
    static constexpr double kPingSlice = VelmorThreadTurn::kPingSlice;
    static constexpr int kOlderDaysPerCall = VelmorThreadDays::kOlderDaysPerCall;
    static constexpr const char* kManualNotedKey = defaults::kManualNoted;
    static constexpr const char* kLostTouch = VelmorThreadTurn::kLostTouch;

    struct Deps {
        ChatHelperLink* link = nullptr;
        VelmorAgentChat* agent = nullptr;
        VelmorThreadCards* cards = nullptr;
        ChatComposerState* composer = nullptr;
        Clock* clock = nullptr;
        ChatRunner runner;
        std::function<TimePoint()> now;
        QSettings* settings = nullptr;
        std::function<std::optional<std::string>()> folderTop, folderData;
        std::string supportDir;  // holds the legacy "velmor-chats" folder
        std::string shotsRoot;   // the private folder of the turns' picture copies
        // The summary store: its data folder, the visible needs, the Not-now revision, the timeline.
        std::function<std::optional<std::string>()> summaryRoot;
        std::function<std::vector<ChatNeed>()> visibleNeeds;
        // A read-back filed or found done: its need is hidden everywhere from now on (Not now's
        // record, which the store's visible needs read). And the report numbers filed so far.
        std::function<void(const std::string& key, const std::optional<std::string>& number)> fileReadBack;
        std::function<std::vector<std::string>()> filedNumbers;
        std::function<void(const std::string& kind, const std::string& text, const std::string& id,
                           TimePoint)>
            timelineAdd;
        std::function<bool(const std::string& dayKey)> timelineHasLines;
        std::function<void()> schedulerReload;
        // The manual model: ask for its state, its last answer, the hook run after every check.
        std::function<void()> manualCheck;
        std::function<std::optional<VelmorVerbs::Manual>()> manual;
        std::function<void(std::function<void()>)> setManualHook;
        std::function<void(const std::string&)> copyText;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorThread(Deps deps, QObject* parent = nullptr);
    ~VelmorThread() override;

    // Published state.
    const std::vector<VelmorThreadDay>& days() const { return m_days->days(); }
    Phase phase() const { return m_days->phase(); }
    const std::string& phaseFailure() const { return m_days->phaseFailure(); }
    Older older() const { return m_days->older(); }
    const std::string& olderFailure() const { return m_days->olderFailure(); }
    const std::vector<VelmorNote>& notes() const { return m_notes->notes(); }
    // The cards the last turn made while it ran, until they are anchored to its lines.
    const std::vector<std::string>& turnNotes() const { return m_turn->turnNotes(); }
    const std::optional<VelmorLive>& live() const { return m_turn->live(); }
    bool running() const { return m_turn->running(); }
    const std::optional<VelmorQueued>& queued() const { return m_turn->queued(); }
    const std::set<std::string>& forgetting() const { return m_records->forgetting(); }
    const std::optional<VelmorReportCard>& report() const { return m_reports->report(); }
    const std::vector<VelmorNeededReport>& needsDirector() const { return m_reports->needsDirector(); }
    const std::optional<std::string>& introDay() const { return m_days->introDay(); }
    std::optional<VelmorChatMessage> liveUser() const;
    std::optional<VelmorChatMessage> liveReply() const;
    bool emptyToday() const;
    bool available() const;

    // The page.
    void appear();
    void noteManualChange();

    // Sending and stopping.
    void send(const std::string& text, const std::vector<std::string>& images, bool work) {
        m_turn->send(text, images, work);
    }
    void queue(const std::string& text, const std::vector<std::string>& images) {
        m_turn->queue(text, images);
    }
    void sendQueuedNow() { m_turn->sendQueuedNow(); }
    // The queued line's edit: the message goes back to the composer.
    void takeQueued() { m_turn->takeQueued(); }
    void giveBack(const VelmorQueued& message) { m_turn->giveBack(message); }
    void stop() { m_turn->stop(); }
    void tryAgain(const std::string& noteID) { m_turn->tryAgain(noteID); }
    // The message shown as not sent (refused: not saved, a limit reached) goes again.
    void sendAgain() { m_turn->sendAgain(); }

    // Chat events and the link.
    void agentEvent(const ChatEventRecord& event) { m_turn->agentEvent(event); }
    void agentLinkDropped() { m_turn->agentLinkDropped(); }
    // The helper just paired: a day already read without it is read again with its lines.
    void agentLinkPaired() { m_days->linkPaired(); }
    // The helper's permission cards now open: while one asks about the step the answer waits on,
    // the live status says so, with the whole command the card shows.
    void helperCards(const std::vector<CardFacts>& cards) { m_turn->helperCards(cards); }
    static constexpr const char* kWaitingForOK = VelmorThreadLive::kWaitingForOK;
    static std::string agentStepText(const ChatStepRecord& step) {
        return VelmorThreadLive::agentStepText(step);
    }
    static std::string agentStatus(const ChatStepRecord& step) { return VelmorThreadLive::agentStatus(step); }
    static std::optional<TurnAnchor> turnAnchor(const std::optional<std::string>& user,
                                                const std::optional<std::string>& reply,
                                                const std::vector<VelmorEntry>& lines) {
        return VelmorThreadTurn::turnAnchor(user, reply, lines);
    }

    // Days.
    void reloadAll() { m_days->reloadAll(); }
    void reloadToday(std::function<void(bool)> then = {}) { m_days->reloadToday(std::move(then)); }
    void showOlder() { m_days->showOlder(); }
    // Cards.
    void addCard(const nlohmann::json& card, const nlohmann::json& answer,
                 const std::optional<std::string>& after) {
        m_notes->addCard(card, answer, after);
    }
    void dismiss(const std::string& id) { m_notes->dismiss(id); }
    void keepOrder(const std::string& id) { m_acts->keepOrder(id); }
    void foldOrder(const std::string& id) { m_notes->foldOrder(id); }
    void foldReminderCard(const std::string& id) { m_notes->foldReminderCard(id); }
    void foldSuggestion(const std::string& id) { m_notes->foldSuggestion(id); }
    void acceptSuggestion(const std::string& id) { m_acts->acceptSuggestion(id); }
    void unmarkSuggestion(const std::string& id) { m_acts->unmarkSuggestion(id); }
    void undoReminder(const std::string& id) { m_acts->undoReminder(id); }
    void setReminderCard(const std::string& id) { m_acts->setReminderCard(id); }
    void undoReminderCard(const std::string& id) { m_acts->undoReminderCard(id); }
    void actProject(const std::string& id, bool whenFree) { m_acts->actProject(id, whenFree); }
    void foldProject(const std::string& id) { m_notes->foldProject(id); }

    // Reports.
    void loadReports() { m_reports->loadReports(); }
    void readBack(const std::string& words) { m_reports->readBack(words); }
    // False, with nothing copied, when the path holds a line break or a control character.
    bool copyLine(const VelmorNeededReport& report) { return m_reports->copyLine(report); }

    // Forgetting.
    void forget(const VelmorEntry& entry) { m_records->forget(entry); }

    // Capture and filing.
    void capture(const std::string& text, std::optional<std::string> hint,
                 std::function<void(CaptureResult)> done) {
        m_records->capture(text, std::move(hint), std::move(done));
    }
    void file(const std::string& msg) { m_records->file(msg); }
    void retryFile(const std::string& id) { m_records->retryFile(id); }

    // Read-backs the AI proposed, filed through the runner; shared with the Needs-you rows.
    using WaitingReadBack = VelmorThreadReports::WaitingReadBack;
    std::vector<WaitingReadBack> waitingReadBacks() const { return m_reports->waitingReadBacks(); }
    void fileReadBacks(const std::vector<WaitingReadBack>& items, const std::string& words,
                       std::function<void(std::string line, bool ok)> done) {
        m_reports->fileReadBacks(items, words, std::move(done));
    }

signals:
    void changed();

private:
    using Token = std::weak_ptr<bool>;
    Token token() const { return m_alive; }

    void log(const std::string& line) const;
    TimePoint now() const { return m_deps.now(); }

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<VelmorThreadNotes> m_notes;
    std::unique_ptr<VelmorThreadDays> m_days;
    std::unique_ptr<VelmorThreadReports> m_reports;
    std::unique_ptr<VelmorThreadTurn> m_turn;
    std::unique_ptr<VelmorThreadRecords> m_records;
    std::unique_ptr<VelmorThreadActs> m_acts;
};

}  // namespace velmor
