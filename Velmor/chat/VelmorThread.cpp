/*
 * Builds the parts of the chat thread and connects them through callbacks: notes, days, the
 * running turn, reports, records and acts. A part reaches another through a function or pointer
 * handed over here, and their changes come out as the thread's one changed signal. The thread
 * itself decides whether the chat can be used, what happens when the page appears, when the manual
 * note is shown, and which live messages still need showing beside the recorded ones.
 */
#include "Velmor/chat/VelmorThread.h"

#include <QSettings>

#include <utility>

#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorThreadCards.h"
#include "Velmor/core/AppLog.h"

namespace velmor {

using N = VelmorNote;

// The order of construction is part of the wiring. Where a callback captures a raw pointer from
// get(), that part must already exist; a part made later is reached through this and looked up
// only when the callback runs. The early parts must therefore not call such callbacks from their
// constructors, as m_turn or m_acts would still be null. The runner is passed by address, so
// m_deps must outlive the parts.
VelmorThread::VelmorThread(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {
    // Set before any part is built, because the parts are given m_deps.now as it stands at that
    // moment.
    if (!m_deps.now) m_deps.now = [] { return std::chrono::system_clock::now(); };
    m_notes = std::make_unique<VelmorThreadNotes>(VelmorThreadNotes::Deps{
        .store = m_deps.cards,
        .loose = [this](const std::string& id) { m_turn->noteAdded(id); },
        .changed = [this] { emit changed(); },
        .log = [this](const std::string& line) { log(line); },
    });
    m_days = std::make_unique<VelmorThreadDays>(VelmorThreadDays::Deps{
        .runner = &m_deps.runner,
        .agent = m_deps.agent,
        .supportDir = m_deps.supportDir,
        .folderTop = m_deps.folderTop,
        .available = [this] { return available(); },
        .shownFolder = [notes = m_notes.get()] { return notes->folder(); },
        .openFolder =
            [this](const std::optional<std::string>& path, bool firstLoad) {
                // The oldest day to keep, as a day key: kKeepDays spans of 24 hours back from now.
                // It is worked out anew each time a folder is opened.
                const auto cutoff =
                    VelmorDayKeys::dayKey(now() - std::chrono::hours(24 * VelmorThreadCards::kKeepDays));
                m_notes->openFolder(path, firstLoad, cutoff);
            },
        .note = [notes = m_notes.get()](
                    const std::string& line) { notes->add(VelmorNote::Line{line}, std::nullopt); },
        .todayRead = [this] { m_turn->todayRead(); },
        .changed = [this] { emit changed(); },
        .now = m_deps.now,
    });
    // Days and notes exist by now and are captured directly; acts is built last, so it is reached
    // through this.
    m_turn = std::make_unique<VelmorThreadTurn>(VelmorThreadTurn::Deps{
        .link = m_deps.link,
        .agent = m_deps.agent,
        .composer = m_deps.composer,
        .clock = m_deps.clock,
        .shotsRoot = m_deps.shotsRoot,
        .available = [this] { return available(); },
        .reloadToday =
            [days = m_days.get()](std::function<void(bool)> then) { days->reloadToday(std::move(then)); },
        .todayEntries = [days = m_days.get()] { return days->todayEntries(); },
        .note = [notes = m_notes.get()](
                    const std::string& line,
                    const std::optional<std::string>& after) { notes->add(VelmorNote::Line{line}, after); },
        .takeRetry = [notes = m_notes.get()](const std::string& id) { return notes->takeRetry(id); },
        .anchor = [notes = m_notes.get()](const std::vector<std::string>& ids,
                                          const std::string& anchor) { notes->anchor(ids, anchor); },
        .act = [this](const ChatActRecord& act, const std::optional<std::string>& after,
                      const std::string& words) { m_acts->agentAct(act, after, words); },
        .changed = [this] { emit changed(); },
        .log = [this](const std::string& line) { log(line); },
        .now = m_deps.now,
    });
    m_reports = std::make_unique<VelmorThreadReports>(VelmorThreadReports::Deps{
        .runner = &m_deps.runner,
        .summaryRoot = m_deps.summaryRoot,
        .folderData = m_deps.folderData,
        .visibleNeeds = m_deps.visibleNeeds,
        .fileReadBack = m_deps.fileReadBack,
        .timelineAdd = m_deps.timelineAdd,
        .copyText = m_deps.copyText,
        .reloadToday = [this] { m_days->reloadToday(); },
        .changed = [this] { emit changed(); },
        .log = [this](const std::string& line) { log(line); },
        .now = m_deps.now,
    });
    // The live callback spells out its reference return type. Without it the lambda would return a
    // copy of the live turn at each call.
    m_records = std::make_unique<VelmorThreadRecords>(VelmorThreadRecords::Deps{
        .runner = &m_deps.runner,
        .link = m_deps.link,
        .clock = m_deps.clock,
        .notes = m_notes.get(),
        .days = m_days.get(),
        .live = [turn = m_turn.get()]() -> const std::optional<VelmorLive>& { return turn->live(); },
        .dropLive = [turn = m_turn.get()] { turn->dropLive(); },
        .changed = [this] { emit changed(); },
        .log = [this](const std::string& line) { log(line); },
    });
    // Comes after notes, days and reports because it captures pointers to all three.
    m_acts = std::make_unique<VelmorThreadActs>(VelmorThreadActs::Deps{
        .runner = &m_deps.runner,
        .link = m_deps.link,
        .notes = m_notes.get(),
        .folderData = m_deps.folderData,
        .schedulerReload = m_deps.schedulerReload,
        .filedNumbers = m_deps.filedNumbers,
        .waitingReadBacks = [reports = m_reports.get()] { return reports->waitingReadBacks(); },
        .fileReadBacks =
            [reports = m_reports.get()](const std::vector<WaitingReadBack>& items, const std::string& words,
                                        std::function<void(std::string, bool)> done) {
                reports->fileReadBacks(items, words, std::move(done));
            },
        .todayEntries = [days = m_days.get()] { return days->todayEntries(); },
        .reloadToday = [days = m_days.get()] { days->reloadToday(); },
        .forgetAgent =
            [this](const std::vector<VelmorEntry>& lines, std::function<void(bool)> done) {
                m_records->forgetAgent(lines, std::move(done));
            },
        .log = [this](const std::string& line) { log(line); },
        .now = m_deps.now,
    });
}

// The body runs before the members are destroyed, so the flag is already down while the parts go.
VelmorThread::~VelmorThread() {
    *m_alive = false;
}

void VelmorThread::log(const std::string& line) const {
    if (m_deps.log)
        m_deps.log(line);
    else
        appendAppLog(line);
}

// The runner must take all three verbs and a folder must be set. The functions are tested before
// they are called, so an unset one means not available. Nothing is remembered, so the answer can
// change from one call to the next.
bool VelmorThread::available() const {
    if (!m_deps.runner.takes) return false;
    for (auto verb : {"record", "orders", "file"}) {
        if (!m_deps.runner.takes(verb)) return false;
    }
    return m_deps.folderTop && m_deps.folderTop().has_value();
}

// Does nothing at all while the chat is not available. The manual check is started before
// noteManualChange, which also looks once by itself, so a result that is already there is picked
// up without waiting for the hook.
void VelmorThread::appear() {
    if (!available()) return;
    m_days->appear();
    loadReports();
    if (m_deps.manualCheck) m_deps.manualCheck();
    noteManualChange();
}

// The same watcher is installed as the hook and run once at the end. It drops the note when there
// is no manual state or the manual is the same; otherwise it adds one note for each new value of
// now. That value is kept in the settings, so the same change is not announced again after a
// restart.
void VelmorThread::noteManualChange() {
    Token alive = token();
    auto watcher = [this, alive] {
        // The hook is held outside this object and may fire after it is gone, so this test must
        // come before any use of a member.
        if (alive.expired()) return;
        auto manual = m_deps.manual ? m_deps.manual() : std::nullopt;
        if (!manual || manual->same) {
            m_notes->dropManual();
            return;
        }
        std::optional<std::string> noted;
        if (m_deps.settings && m_deps.settings->contains(kManualNotedKey))
            noted = m_deps.settings->value(kManualNotedKey).toString().toStdString();
        // Both sides are optional: with nothing noted and no current value they are equal, and no
        // note is made.
        if (noted == manual->now) return;
        // Without settings nothing can be remembered, and this test alone prevents a second note.
        if (m_notes->hasManual()) return;
        if (m_deps.settings)
            m_deps.settings->setValue(kManualNotedKey, QString::fromStdString(manual->now.value_or("")));
        m_notes->add(N::Manual{}, std::nullopt, std::string("manual"));
    };
    if (m_deps.setManualHook) m_deps.setManualHook(watcher);
    watcher();
}

// True only when nothing would stand in the thread: at most one day, with neither entries nor old
// lines, no live turn, no loose notes and no timeline lines for today. Without a timeline
// callback, the timeline counts as empty.
bool VelmorThread::emptyToday() const {
    if (days().size() > 1) return false;
    if (!days().empty() && (!days()[0].entries.empty() || !days()[0].old.empty())) return false;
    if (m_turn->live()) return false;
    if (m_notes->anyLoose()) return false;
    return !(m_deps.timelineHasLines && m_deps.timelineHasLines(m_days->todayKey()));
}

// Once the message's id is among the recorded ones, the day's own entry shows it, and returning it
// here too would show it twice. A live message that has no id yet is still returned.
std::optional<VelmorChatMessage> VelmorThread::liveUser() const {
    if (!m_turn->live() || !m_turn->live()->user) return std::nullopt;
    if (m_turn->live()->userMsg && m_days->recordedIDs().count(*m_turn->live()->userMsg)) return std::nullopt;
    return m_turn->live()->user;
}

// Judged apart from the user's message, since one of the two can be recorded while the other is
// still only live.
std::optional<VelmorChatMessage> VelmorThread::liveReply() const {
    if (!m_turn->live() || !m_turn->live()->reply) return std::nullopt;
    if (m_turn->live()->replyMsg && m_days->recordedIDs().count(*m_turn->live()->replyMsg))
        return std::nullopt;
    return m_turn->live()->reply;
}

}  // namespace velmor
