/*
 * Decides how each reminder or care card reaches the user: as a bubble, as a dot held through a
 * call, or as a desktop notice. came(), a snooze timer and arrived() bring cards in; those for the
 * bubble queue in m_waiting, and drain() opens one at a time, which open(), present(), raise() and
 * fold() then carry through. Alongside, registerNow() keeps the plan and the snoozes pending with
 * the desktop, takeDue() takes them back shortly before they are due, and giveBack() hands them to
 * timers on quit. The shown stamps and the id sets m_posted, m_taken and m_owed keep these paths
 * from telling the user twice.
 */
#include "Velmor/reminders/VelmorReminderMoment.h"

#include <algorithm>

#include "shared/text/UnicodeText.h"

namespace velmor {
namespace {

constexpr const char* kReminderSound = "velmor-reminder.wav";
constexpr const char* kCareSound = "velmor-care.wav";
constexpr const char* kWrapOpen = "you wrote \u201C";
constexpr const char* kWrapClose = "\u201D";

// Gives an empty string for a missing text as well as for a blank one, so callers need a single
// test for "no title".
std::string trimmed(const std::optional<std::string>& text) {
    return text ? text::toUtf8(text::trimmedWhiteSpace(text::fromUtf8(*text))) : std::string();
}

std::string joined(const std::vector<std::string>& ids, std::size_t most = SIZE_MAX) {
    std::string out;
    for (std::size_t i = 0; i < ids.size() && i < most; ++i) out += (i ? ", " : "") + ids[i];
    return out;
}

// "you wrote “words”" back to "words"; anything else as it is.
std::string unwrapped(const std::string& body) {
    const std::string open = kWrapOpen, close = kWrapClose;
    // Has to be longer than both marks together, so the two comparisons never overlap; a pair of
    // marks with nothing between stays as it is.
    if (body.size() > open.size() + close.size() && body.compare(0, open.size(), open) == 0 &&
        body.compare(body.size() - close.size(), close.size(), close) == 0) {
        return body.substr(open.size(), body.size() - open.size() - close.size());
    }
    return body;
}

}  // namespace

// The clock and the records are used through plain pointers, the clock even in the destructor, so
// both have to outlive this object. The awake time is set here too, so that consider() has
// something to compare with before start() runs.
VelmorReminderMoment::VelmorReminderMoment(Clock* clock, ReminderRecords* records, ZoneNow zone, Deps checks)
    : m_clock(clock), m_records(records), m_zone(std::move(zone)), m_checks(std::move(checks)) {
    m_awakeSince = m_checks.now();
}

// The flag goes down first because the callbacks of setEnabled() and setSoundOn() keep no ticket
// and cannot be cancelled; they test the flag instead.
VelmorReminderMoment::~VelmorReminderMoment() {
    *m_alive = false;
    for (Timer* t : {&m_takeWork, &m_foldWork, &m_bubbleWork, &m_heldWork, &m_refreshWork}) cancel(*t);
    for (auto& [id, t] : m_laterWork) cancel(t);
}

// Arming again replaces the earlier run. The callback refers to `timer` itself, so a Timer must
// stay at its address while armed.
void VelmorReminderMoment::arm(Timer& timer, double seconds, std::function<void()> work) {
    cancel(timer);
    std::weak_ptr<bool> alive = m_alive;
    timer.ticket = m_clock->callAfter(seconds, [alive, &timer, work = std::move(work)] {
        if (alive.expired() || !*alive.lock()) return;
        // Cleared before the work, because watchHeld() and takeDue() arm their own timer again
        // from inside it. Nothing may touch `timer` after work(): fire() erases its entry from
        // m_laterWork.
        timer.ticket = 0;
        work();
    });
}

// Ticket 0 means not armed, so cancelling twice, or a timer that has already fired, does nothing.
void VelmorReminderMoment::cancel(Timer& timer) {
    if (timer.ticket) m_clock->cancel(timer.ticket);
    timer.ticket = 0;
}

// The field is set before the signal, so a slot called straight away reads the new value; an equal
// card gives no signal. The two setters below work the same way.
void VelmorReminderMoment::setCurrent(std::optional<VelmorReminderCard> card) {
    if (m_current == card) return;
    m_current = std::move(card);
    emit changed();
}

void VelmorReminderMoment::setBubbleUp(bool up) {
    if (m_bubbleUp == up) return;
    m_bubbleUp = up;
    emit changed();
}

void VelmorReminderMoment::setHeld(bool held) {
    if (m_held == held) return;
    m_held = held;
    emit changed();
}

// Ids are compared as text, so two ids for one moment match when both were made with the same zone
// offset.
std::string VelmorReminderMoment::idFor(const std::string& prefix, double date) const {
    return ReminderId::make(prefix, date, *m_zone());
}

std::optional<std::string> VelmorReminderMoment::labelFor(double due) const {
    return VelmorReminderPlan::missedLabel(due, *m_zone());
}

bool VelmorReminderMoment::soundRule() const {
    return m_records->soundOn() && !m_checks.inCall();
}

// ---- start, refresh, arrival ----

void VelmorReminderMoment::start() {
    if (m_started) return;
    m_started = true;
    m_awakeSince = m_checks.now();
    // A reminder snoozed into the time the application was closed had only a system timer, which
    // ends at logout: over an hour late it still fires once, like a fresh one, unless a delivery
    // record or its shown stamp says it reached the user. Read before a write drops stale records.
    std::vector<ReminderLater> overdue;
    const double now = m_awakeSince;
    // laters() passes the present time to decode(); this earlier cut-off lets through older
    // snoozes that laters() no longer gives.
    const double since = now - ReminderRecords::kKeepSeconds + ReminderLater::kFreshSeconds;
    for (const auto& [id, later] : ReminderLater::decode(m_records->latersData(), since)) {
        // Care snoozes are left out, so a late one does not come back. Taking just those no longer
        // fresh keeps this list apart from the ones the laters() loop below arms.
        if (!later.isCare() && !(later.at > now - ReminderLater::kFreshSeconds)) overdue.push_back(later);
    }
    refresh(false);
    for (const auto& [id, later] : laters()) armLater(later);
    // These records may be gone from the store by now; armLater() keeps a whole copy in its timer
    // and needs no stored one. Their time is past, so they fire after half a second, and
    // consider() drops those already shown.
    for (const auto& later : overdue) armLater(later);
}

void VelmorReminderMoment::setEnabled(bool on) {
    m_records->setEnabled(on);
    // The setting is stored at once, while the refresh waits for the clock's next turn, outside
    // the caller's own work. It asks for a rebuild, so what is pending is registered anew.
    m_clock->callAfter(0, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired() && *alive.lock()) refresh(true);
    });
}

void VelmorReminderMoment::setSoundOn(bool on) {
    m_records->setSoundOn(on);
    m_clock->callAfter(0, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired() && *alive.lock()) refresh(true);
    });
}

void VelmorReminderMoment::jobsChanged() {
    // Each call starts the quiet time again, so a burst of job changes ends in one refresh after
    // the last of them.
    arm(m_refreshWork, kRefreshQuiet, [this] { refresh(false); });
}

void VelmorReminderMoment::woke() {
    // Timers on the monotonic clock did not count the sleep: take-back and snoozes are set again.
    m_awakeSince = m_checks.now();
    // With the awake time moved on, consider() counts notices delivered during the sleep as shown.
    // While a notification server is there, the refresh ends in takeDue(), which sets the
    // take-back timer from the present time.
    refresh(false);
    for (const auto& [id, later] : laters()) armLater(later);
}

void VelmorReminderMoment::refresh(bool rebuild) {
    if (m_refreshing) {
        // registerNow() calls out of this object and may lead back here. The inner call is noted,
        // not run, and one wish for a rebuild is enough: false followed by true runs again with
        // true.
        m_refreshAgain = (m_refreshAgain.value_or(false)) || rebuild;
        return;
    }
    m_refreshing = true;
    registerNow(rebuild);
    m_refreshing = false;
    if (m_refreshAgain) {
        const bool again = *m_refreshAgain;
        m_refreshAgain.reset();
        refresh(again);
    }
}

void VelmorReminderMoment::came(const std::string& job, const std::string& words,
                                const std::optional<std::string>& title, double due) {
    // With reminders off, without words or with a job name the plan refuses, nothing is shown and
    // nothing is stamped. The name becomes the prefix of the id, hence the check before idFor().
    if (!m_records->enabled() || words.empty() || !VelmorReminderPlan::safeJobName(job)) return;
    consider(VelmorReminderKind::reminder(job), words, idFor(job, due), due, title);
}

void VelmorReminderMoment::consider(const VelmorReminderKind& kind, const std::string& words,
                                    const std::string& id, double due,
                                    const std::optional<std::string>& title) {
    std::set<std::string> shownByDesktop;
    if (m_center) {
        for (const auto& d : m_center->delivered()) {
            // Either time before the application was awake is enough. Awake since 1000, a card due
            // at 990 whose notice was posted at 1005 counts as shown by the desktop; due at 1005
            // and posted at 1010, it does not.
            if (std::min(d.date, due) < m_awakeSince) shownByDesktop.insert(d.id);
        }
    }
    // Only a delivery recorded by a system timer counts as shown while closed: a timer lost at
    // logout leaves no record, so its reminder shows late instead of never.
    if (due < m_awakeSince && m_checks.deliveredWhileClosed().count(id)) shownByDesktop.insert(id);
    const double now = m_checks.now();
    // Four ways to have been told already: a shown stamp, the desktop while nobody was here, a
    // notice just posted, or one still owed to the server.
    if (m_records->shownIDs().count(id) || shownByDesktop.count(id) || m_posted.count(id) ||
        m_owed.count(id)) {
        log(id + " not shown again");
        return;
    }
    // Within kLateSeconds the card looks like one on time; beyond that it carries the missed label
    // made from its due time.
    const std::optional<double> missed = now - due > kLateSeconds ? std::optional<double>(due) : std::nullopt;
    show(kind, words, id, missed, false, title);
}

VelmorReminderPlan::Presentation VelmorReminderMoment::arrived(const std::string& id,
                                                               const std::string& body) {
    const bool sound = soundRule();
    // A notice from notifyNow() comes round through here when it is due. It has to pass before the
    // shown check below, because its card is often stamped already and the banner would be lost.
    // The entry is used up by this one arrival.
    if (m_posted.erase(id)) return {true, sound};
    const auto stored = laters();
    const auto later = stored.find(id);
    // The switch stops reminders but not a care snooze, which the user asked for by hand.
    const bool careLater = later != stored.end() && later->second.isCare();
    if (!m_records->enabled() && !careLater) return {};
    if (m_records->shownIDs().count(id)) return {};
    const auto parts = ReminderId::split(id);
    if (!parts) return {};

    VelmorReminderKind kind = VelmorReminderKind::reminder(parts->prefix);
    std::string words;
    std::optional<std::string> title;
    // The words come from the best source at hand: the snooze record, then the job's present
    // words, then the notice's own body without its quotation marks.
    if (later != stored.end()) {
        const ReminderLater snooze = later->second;
        // The arrival uses the snooze up. Dropping the record also cancels its timer, which would
        // otherwise bring the same card again.
        dropLater(id);
        kind = snooze.isCare() ? VelmorReminderKind::care(snooze.name)
                               : VelmorReminderKind::reminder(snooze.name);
        words = snooze.text;
        title = snooze.title;
    } else if (auto found = m_checks.reminderWords(parts->prefix)) {
        words = found->first;
        title = found->second;
    } else {
        words = unwrapped(body);
    }
    const bool isCare = kind.which == VelmorReminderKind::Case::Care;

    const bool noBubble = !m_checks.bubbleShows();
    const bool page = m_checks.pageOpen();
    const bool boardWaits = m_checks.boardWaits();
    // With the page open and no bubble possible, the banner alone tells the user and no card is
    // queued.
    if (page && noBubble) {
        markShown(id);
        return {true, sound};
    }
    const bool late = m_checks.now() - parts->date > kLateSeconds;
    if (m_checks.bubbleShows()) {
        markShown(id);
        // The bubble takes over from the desktop, so a reminder's notice is withdrawn, whether
        // still pending or already posted.
        if (!isCare && m_center) {
            m_center->remove({id});
            m_center->removeDelivered({id});
        }
        m_waiting.push_back({id, kind, words, late ? labelFor(parts->date) : std::nullopt, title, false});
        drain();
    } else {
        const VelmorReminderCard card{id, kind, words, std::nullopt, title, false};
        if (isCare) {
            log(id + " floating Velmor not shown: desktop notice");
            markShown(id);
            announce(card);
        } else {
            log(id + " floating Velmor not shown: the desktop shows it");
            announce(card);
            markShown(id);
        }
    }
    // A banner is asked for when no card can open now: either there is no bubble, or a request on
    // the board keeps the card in the queue.
    return {boardWaits || noBubble, sound};
}

void VelmorReminderMoment::clicked(const std::string& id) {
    // A click on the notice counts as seen: the stamp stops a later card with this id, and a
    // snooze under it goes too.
    markShown(id);
    dropLater(id);
}

void VelmorReminderMoment::boardChanged() {
    // A request pushes the open card back to the head of the queue, so it is the next to open. Its
    // timers are cancelled first; otherwise the fold timer would go on running for a card that is
    // no longer up.
    if (m_checks.boardWaits() && m_current) {
        clearPresentation();
        VelmorReminderCard card = *m_current;
        m_waiting.push_front(card);
        setCurrent(std::nullopt);
        log(card.id + " waits for a request");
        return;
    }
    drain();
}

void VelmorReminderMoment::drain() {
    // One card at a time, and none while a request waits. Whatever ends a card or lifts the wait
    // has to call this again, or the queue stands still.
    if (m_current || m_checks.boardWaits() || m_waiting.empty()) return;
    VelmorReminderCard card = std::move(m_waiting.front());
    m_waiting.pop_front();
    open(std::move(card));
}

// ---- presentation ----

bool VelmorReminderMoment::show(const VelmorReminderKind& kind, const std::string& words,
                                const std::string& id, std::optional<double> missed, bool desktopShows,
                                const std::optional<std::string>& title) {
    // True means the card was queued or handled here; false means it was refused or left to a
    // notice that is still pending.
    const auto label = missed ? labelFor(*missed) : std::nullopt;
    if (kind.which == VelmorReminderKind::Case::Reminder && !m_records->enabled()) return false;
    if (m_records->shownIDs().count(id)) return false;
    if (!m_checks.bubbleShows()) return byDesktopNotice(kind, words, title, id, desktopShows);
    if (kind.which == VelmorReminderKind::Case::Care) {
        markShown(id);
    } else {
        // The stamp comes before any notice or queueing, so a second arrival of the same id
        // meanwhile is turned away.
        const bool waits = m_checks.boardWaits();
        markShown(id);
        if (waits) {
            log(id + " waits behind a request: the desktop tells the user now");
            if (m_center) notifyNow(id, words, title, true, m_checks.inCall());
            // Marked as notified, so that folding unanswered later does not post a second notice.
            m_waiting.push_back({id, kind, words, label, title, true});
            return true;
        }
        // Withdraws the desktop's copy, pending or posted, since the bubble is about to show the
        // same words.
        if (m_center) {
            m_center->remove({id});
            m_center->removeDelivered({id});
        }
    }
    m_waiting.push_back({id, kind, words, label, title, false});
    drain();
    return true;
}

void VelmorReminderMoment::open(VelmorReminderCard card) {
    const bool isReminder = card.kind.which == VelmorReminderKind::Case::Reminder;
    // Judged when the card opens, not when it was queued: one that was on time may have waited
    // behind another until it is late.
    if (!card.label) {
        if (auto parts = ReminderId::split(card.id); parts && m_checks.now() - parts->date > kLateSeconds)
            card.label = labelFor(parts->date);
    }
    // The bubble may have gone while the card waited. Outside a call the desktop takes the card,
    // unless it has had it already, and the next one is tried; during a call the card goes on to
    // be held below.
    if (!m_checks.bubbleShows() && !m_checks.inCall() && !m_checks.quiet()) {
        log(card.id + " no bubble now, the desktop shows it");
        if (!card.notified && m_center)
            notifyNow(card.id, card.text, card.title, isReminder, m_checks.inCall());
        drain();
        return;
    }
    log("card " + card.id + (card.label ? " (" + *card.label + ")" : std::string()));
    setCurrent(card);
    const std::string head = trimmed(card.title);
    // The timeline gets a reminder's title when it has one that is not blank; care cards and
    // untitled reminders give their words.
    m_checks.timelineAdd(isReminder ? "reminder" : "care", isReminder && !head.empty() ? head : card.text,
                         card.id, m_checks.now());
    if (m_center) m_center->removeDelivered({card.id});
    if (!m_checks.inCall() && !m_checks.quiet()) {
        present(true);
    } else {
        // The card stays current while held, so nothing else opens until the call ends or the user
        // clicks the dot.
        setHeld(true);
        log(card.id + " waits as a dot (a call or a meeting)");
        watchHeld();
    }
}

// With `form` the character plays first and the bubble follows after bubbleDelay(); without it, on
// a click, the bubble comes at once. Reduced motion skips both the play and the wait.
void VelmorReminderMoment::present(bool form) {
    setHeld(false);
    cancel(m_heldWork);
    cancel(m_bubbleWork);
    if (form && m_current) {
        announce(*m_current);
        if (!m_checks.reduceMotion()) {
            const double delay = m_checks.bubbleDelay();
            if (delay > 0) {
                arm(m_bubbleWork, delay, [this] { raise(); });
                return;
            }
        }
    }
    raise();
}

void VelmorReminderMoment::raise() {
    // By the time the delay ends the card may be gone or the bubble already up; a second raise
    // would start the fold time again.
    if (!m_current || m_bubbleUp) return;
    setBubbleUp(true);
    startFold();
}

// Started from raise(), so neither the time as a dot nor the delay before the bubble counts
// against cardSeconds().
void VelmorReminderMoment::startFold() {
    arm(m_foldWork, static_cast<double>(m_records->cardSeconds()), [this] { timedOut(); });
}

void VelmorReminderMoment::watchHeld() {
    // Looks again at intervals by arming itself. Still busy means another round; free with a
    // bubble presents the card; free without one gives it to the desktop, so a held card does not
    // wait for good.
    arm(m_heldWork, m_checks.heldCheck(), [this] {
        if (!m_held || !m_current) return;
        if (m_checks.inCall() || m_checks.quiet()) {
            watchHeld();
        } else if (m_checks.bubbleShows()) {
            present(true);
        } else {
            gone(*m_current);
        }
    });
}

void VelmorReminderMoment::timedOut() {
    if (!m_current) {
        fold();
        return;
    }
    // Copied because fold() clears m_current and may open the next card straight away. An
    // unanswered care card leaves no notice behind; a reminder does, unless one was posted
    // earlier.
    const VelmorReminderCard card = *m_current;
    fold();
    if (card.kind.which == VelmorReminderKind::Case::Reminder && !card.notified) {
        log(card.id + " folded unanswered: a quiet notice stays with the desktop's notifications");
        if (m_center) notifyNow(card.id, card.text, card.title, true, true);
    }
}

void VelmorReminderMoment::fold() {
    // The order matters to listeners: bubble and dot go down while the card is still set, then the
    // card goes, then the next may open.
    clearPresentation();
    setCurrent(std::nullopt);
    drain();
}

// Stops everything timed for the open card but leaves m_current alone; the caller decides whether
// that card is dropped or queued again.
void VelmorReminderMoment::clearPresentation() {
    cancel(m_foldWork);
    cancel(m_bubbleWork);
    cancel(m_heldWork);
    setBubbleUp(false);
    setHeld(false);
}

void VelmorReminderMoment::done() {
    if (!m_current) return;
    const VelmorReminderCard card = *m_current;
    // Answered by the user, so unlike timedOut() no notice stays behind, and for a reminder the
    // job's need is cleared as well.
    markShown(card.id);
    if (card.kind.which == VelmorReminderKind::Case::Reminder) m_checks.clearNeed(card.kind.name);
    log("done " + card.id);
    fold();
}

void VelmorReminderMoment::bubbleLost() {
    if (!m_current) return;
    const VelmorReminderCard card = *m_current;
    if (m_bubbleUp) {
        // Seen only for a moment: a quiet notice keeps it, as an unanswered fold does.
        clearPresentation();
        setCurrent(std::nullopt);
        log(card.id + " lost its bubble");
        if (m_center && !card.notified) {
            notifyNow(card.id, card.text, card.title, card.kind.which == VelmorReminderKind::Case::Reminder,
                      true);
        }
        drain();
        return;
    }
    // The bubble was not up yet, so the user has seen nothing. In a call the card goes back to
    // being a dot, and the pending raise is cancelled so that it cannot break in.
    if (m_checks.inCall() || m_checks.quiet()) {
        cancel(m_bubbleWork);
        setHeld(true);
        log(card.id + " lost its bubble in a call: still held");
        watchHeld();
        return;
    }
    gone(card);
}

void VelmorReminderMoment::gone(const VelmorReminderCard& cardIn) {
    // watchHeld() passes *m_current itself, which is cleared two lines on; without the copy the
    // words for the notice would be gone.
    const VelmorReminderCard card = cardIn;
    clearPresentation();
    setCurrent(std::nullopt);
    log(card.id + " has no bubble, the desktop shows it");
    if (m_center) {
        notifyNow(card.id, card.text, card.title, card.kind.which == VelmorReminderKind::Case::Reminder,
                  m_checks.inCall());
    }
    drain();
}

void VelmorReminderMoment::showHeld() {
    if (!m_held || !m_current) return;
    log(m_current->id + " shown on a click");
    present(false);
}

void VelmorReminderMoment::markShown(const std::string& id) {
    m_records->markShown({id}, m_checks.now());
}

void VelmorReminderMoment::announce(const VelmorReminderCard& card) {
    if (m_checks.reduceMotion()) return;
    if (card.kind.which == VelmorReminderKind::Case::Care) {
        m_checks.careForm(card.kind.name);
        return;
    }
    const std::string title =
        card.kind.which == VelmorReminderKind::Case::Reminder ? trimmed(card.title) : "";
    // The moment is chosen from title and words together: "Tea" with "Brew it" gives "Tea Brew
    // it". Without a title the words stand in for it and appear twice.
    const std::string head = title.empty() ? card.text : title;
    m_checks.play(VelmorReminderPlan::moment(head + " " + card.text));
}

// ---- snoozes ----

std::map<std::string, ReminderLater> VelmorReminderMoment::laters() const {
    // Read from the records on each call, so the stored data is the one truth. What decode()
    // leaves out as stale disappears from the store with the next saveLaters().
    return ReminderLater::decode(m_records->latersData(), m_checks.now());
}

void VelmorReminderMoment::saveLaters(const std::map<std::string, ReminderLater>& all) {
    m_records->setLatersData(ReminderLater::encode(all));
}

void VelmorReminderMoment::later() {
    if (!m_current) return;
    const VelmorReminderCard card = *m_current;
    const double at = m_checks.now() + ReminderLater::kSnoozeSeconds;
    auto all = laters();
    const bool care = card.kind.which == VelmorReminderKind::Case::Care;
    std::string name = card.kind.name;
    if (!care) {
        if (auto parts = ReminderId::split(card.id)) name = parts->prefix;
    }
    // The new time gives a new id, so the shown stamp on the old one does not block the snoozed
    // card when it returns.
    const std::string id = idFor(name, at);
    ReminderLater record{id, care ? "care" : "reminder", name, card.text, at, card.title};
    all[id] = record;
    saveLaters(all);
    log("later " + card.id + " -> " + id);
    // The snooze is stored before its timer starts and before the card folds. The refresh at the
    // end registers it with the desktop as well.
    armLater(record);
    fold();
    refresh(false);
}

void VelmorReminderMoment::armLater(const ReminderLater& record) {
    Timer& timer = m_laterWork[record.id];
    // A time already past gives half a second: 20 seconds late makes max(-20, 0.5). An earlier
    // timer under the same id is replaced.
    arm(timer, std::max(record.at - m_checks.now(), 0.5), [this, record] { fire(record); });
}

void VelmorReminderMoment::fire(const ReminderLater& record) {
    // Dropped before consider(), not after: without a bubble owe() stores a new record under this
    // same id, and a later drop would delete it.
    dropLater(record.id);
    const auto kind =
        record.isCare() ? VelmorReminderKind::care(record.name) : VelmorReminderKind::reminder(record.name);
    consider(kind, record.text, record.id, record.at, record.title);
}

void VelmorReminderMoment::dropLater(const std::string& id) {
    // Takes the record and its timer together, so neither is left to act alone. Unknown ids do no
    // harm; the map is written back either way.
    auto all = laters();
    all.erase(id);
    saveLaters(all);
    if (auto it = m_laterWork.find(id); it != m_laterWork.end()) {
        cancel(it->second);
        m_laterWork.erase(it);
    }
}

// ---- the notice centre ----

void VelmorReminderMoment::registerNow(bool rebuild) {
    std::vector<VelmorReminderPlan::Occurrence> list;
    // With reminders off the plan is empty, but snoozes are still added below.
    if (m_records->enabled()) list = m_checks.wanted();
    const auto stored = laters();
    const double now = m_checks.now();
    std::set<std::string> careIds;
    for (const auto& [key, later] : stored) {
        if (later.isCare()) careIds.insert(later.id);
    }
    std::vector<VelmorReminderPlan::Occurrence> snoozed;
    for (const auto& [key, later] : stored) {
        if (later.at > now) snoozed.push_back({later.name, later.text, later.at, later.title});
    }
    // Snoozes are keyed by their own id, which is their name and time, like a plan occurrence's.
    list.insert(list.end(), snoozed.begin(), snoozed.end());
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    // Cut after sorting, so the earliest ones stay when the plan is longer than the limit.
    if (list.size() > static_cast<std::size_t>(VelmorReminderPlan::kMostPending))
        list.resize(VelmorReminderPlan::kMostPending);
    // Kept even without a notice centre. takeDue() and giveBack() work from this list, so it has
    // to be set before either runs.
    m_registered = list;
    if (!m_center) return;

    const bool sound = m_records->soundOn();
    if (m_center->access() != VelmorNoticeAccess::Granted) {
        if (!list.empty()) log("no notification server on this desktop; cards only while open");
        return;
    }
    std::map<std::string, VelmorNotice> pending;
    for (const auto& notice : m_center->pending()) pending[notice.id] = notice;
    // A rebuild withdraws what is pending and forgets it here too, so the loop below adds it all
    // again. Notices posted for now stay, since no plan would bring them back.
    if (rebuild && !pending.empty()) {
        std::vector<std::string> all;
        for (const auto& [id, n] : pending) {
            if (!m_posted.count(id)) all.push_back(id);
        }
        m_center->remove(all);
        std::erase_if(pending, [this](const auto& entry) { return !m_posted.count(entry.first); });
    }
    std::vector<std::string> wantedIds;
    std::set<std::string> wantedSet;
    for (const auto& o : list) {
        const std::string id = idFor(o.job, o.date);
        wantedIds.push_back(id);
        wantedSet.insert(id);
    }
    std::vector<std::string> stale;
    for (const auto& [id, n] : pending) {
        // A notice posted for now is not the plan's: a registration in its second must not drop it.
        if (!wantedSet.count(id) && !m_posted.count(id)) stale.push_back(id);
    }
    if (!stale.empty()) m_center->remove(stale);
    std::size_t fresh = 0;
    // Counts for the log line: wanted A, B and C with B and D pending gives 2 new and 1 removed.
    for (const auto& id : wantedSet) fresh += pending.count(id) ? 0 : 1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& o = list[i];
        const std::string& id = wantedIds[i];
        // Already taken back for the bubble; adding it again would show it on the desktop as well.
        if (m_taken.count(id)) continue;
        VelmorNotice notice;
        notice.id = id;
        if (careIds.count(id)) {
            notice.title = "Velmor";
            notice.body = o.text;
            if (sound) notice.sound = kCareSound;
        } else {
            const auto texts = VelmorReminderPlan::notice(o.title, o.text);
            notice.title = texts.title;
            notice.body = texts.body;
            if (sound) notice.sound = kReminderSound;
        }
        notice.date = o.date;
        // A pending notice whose words changed is replaced; an unchanged one stays as it is.
        if (auto it = pending.find(id); it != pending.end() && it->second == notice) continue;
        m_center->add(notice);
    }
    log("registered " + std::to_string(wantedSet.size()) + " with the desktop (" + std::to_string(fresh) +
        " new, " + std::to_string(stale.size()) + " removed): " + joined(wantedIds, 5));
    takeDue();
}

void VelmorReminderMoment::takeDue() {
    cancel(m_takeWork);
    if (!m_center) return;
    const double now = m_checks.now();
    std::set<std::string> registeredIds;
    for (const auto& o : m_registered) registeredIds.insert(idFor(o.job, o.date));
    // An id leaves m_taken once it is neither registered nor due within the last hour. Until then
    // byDesktopNotice() can still tell that the desktop no longer holds it.
    for (auto it = m_taken.begin(); it != m_taken.end();) {
        bool keep = registeredIds.count(*it) > 0;
        if (!keep) {
            const auto parts = ReminderId::split(*it);
            keep = parts && now - parts->date < 3600;
        }
        it = keep ? std::next(it) : m_taken.erase(it);
    }
    const double ahead = m_checks.takeAhead();
    std::vector<const VelmorReminderPlan::Occurrence*> soon;
    std::vector<double> candidates;
    for (const auto& o : m_registered) {
        if (m_taken.count(idFor(o.job, o.date))) continue;
        // Also true for times already past; the later check leaves those more than a minute old
        // with the desktop.
        if (o.date - now <= ahead) {
            soon.push_back(&o);
        } else {
            candidates.push_back(o.date);
        }
    }
    if (!soon.empty()) {
        // The desktop gives a notice up only while a bubble could really show it. On a locked
        // screen, or without a bubble, it stays there.
        if (m_records->enabled() && m_checks.bubbleShows() && !m_checks.screenLocked()) {
            std::vector<std::string> ids;
            for (const auto* o : soon) {
                if (o->date > now - 60) ids.push_back(idFor(o->job, o->date));
            }
            if (!ids.empty()) {
                m_center->remove(ids);
                // Noted as taken together with the removal: registerNow() then does not add it
                // again, and giveBack() knows what to return on quit.
                m_taken.insert(ids.begin(), ids.end());
                log("taken from the desktop for the bubble: " + joined(ids));
            }
        } else {
            for (const auto* o : soon) {
                // Chosen so that the timer below comes to five seconds, now + ahead + 5 less now
                // less ahead: the bubble may be possible by then.
                if (o->date > now) candidates.push_back(now + ahead + 5);
            }
        }
    }
    if (candidates.empty()) return;
    const double next = *std::min_element(candidates.begin(), candidates.end());
    // Wakes `ahead` seconds before the next one: due in 100 with 30 ahead, the timer runs 70. The
    // floor of half a second keeps it from spinning.
    arm(m_takeWork, std::max(next - now - ahead, 0.5), [this] { takeDue(); });
}

void VelmorReminderMoment::notifyNow(const std::string& id, const std::string& words,
                                     const std::optional<std::string>& title, bool reminder, bool quiet) {
    if (!m_center) return;
    // Entered before the notice is added, so that arrived() knows it as one of ours whenever the
    // centre offers it. `quiet` takes away the sound, not the notice.
    m_posted.insert(id);
    const bool sound = m_records->soundOn() && !quiet;
    // Without a server now (one started on demand, or restarting) the notice waits: the centre
    // posts it once a server answers.
    if (m_center->access() != VelmorNoticeAccess::Granted)
        log("no notification server answers yet: " + id + " shows when one does");
    VelmorNotice notice;
    notice.id = id;
    if (reminder) {
        const auto texts = VelmorReminderPlan::notice(title, words);
        notice.title = texts.title;
        notice.body = texts.body;
    } else {
        notice.title = "Velmor";
        notice.body = words;
    }
    // Due a second from now, so it goes through the centre as a pending notice like the others.
    notice.date = m_checks.now() + 1;
    if (sound) notice.sound = kCareSound;
    m_center->add(notice);
}

// Stores the card like a snooze under its own id, so that start() finds it again if the
// application ends before the server has the notice. It gets its shown stamp only in
// reachedDesktop().
void VelmorReminderMoment::owe(const VelmorReminderCard& card) {
    const bool care = card.kind.which == VelmorReminderKind::Case::Care;
    auto all = laters();
    // Stamped now, not at its due time: an hour-old record would be dropped by the next write.
    all[card.id] = ReminderLater{
        card.id, care ? "care" : "reminder", card.kind.name, card.text, m_checks.now(), card.title};
    saveLaters(all);
    m_owed.insert(card.id);
    m_records->sync();
}

void VelmorReminderMoment::reachedDesktop(const std::string& id) {
    // Ids that were never owed pass through without effect. Stamped before the record is dropped,
    // so at no point is the card neither stored nor shown.
    if (!m_owed.erase(id)) return;
    markShown(id);
    dropLater(id);
    m_records->sync();
}

bool VelmorReminderMoment::byDesktopNotice(const VelmorReminderKind& kind, const std::string& words,
                                           const std::optional<std::string>& title, const std::string& key,
                                           bool desktopShows) {
    const VelmorReminderCard card{key, kind, words, std::nullopt, title, false};
    switch (kind.which) {
        case VelmorReminderKind::Case::Care:
            log(key + " floating Velmor not shown: desktop notice");
            announce(card);
            // When the desktop has it already, or there is no centre to post to, there is nothing
            // to owe and the card is stamped at once.
            if (desktopShows || !m_center) {
                markShown(key);
            } else {
                owe(card);
                notifyNow(key, words, std::nullopt, false, m_checks.inCall());
            }
            return true;
        case VelmorReminderKind::Case::Reminder:
            if (desktopShows) {
                log(key + " floating Velmor not shown: the desktop shows it");
                announce(card);
                markShown(key);
                return true;
            }
            // Still pending, so the desktop will show it by itself. It is not stamped here:
            // arrived() turns away stamped ids, and the banner would never come.
            if (!m_taken.count(key) && m_center) {
                const auto ids = m_center->pendingIDs();
                if (std::find(ids.begin(), ids.end(), key) != ids.end()) {
                    log(key + " floating Velmor not shown: the desktop shows it");
                    announce(card);
                    return false;
                }
            }
            // Taken back, or never pending (nothing registered it): posted now, and owed until the
            // notification server has it, so neither a quit, a crash nor a server still starting
            // loses it.
            log(key + " floating Velmor not shown: posted to the desktop now");
            announce(card);
            if (m_center) {
                owe(card);
                notifyNow(key, words, title, true, m_checks.inCall());
            } else {
                // Without a centre there is no delivery to wait for, so it is stamped now and does
                // not come round again.
                markShown(key);
            }
            return true;
    }
    return false;
}

std::vector<std::string> VelmorReminderMoment::giveBack() {
    if (!m_center) return {};
    const double now = m_checks.now();
    const bool sound = m_records->soundOn();
    // Starts from what the centre still holds and adds what takeDue() took away: still ahead, in
    // the plan and not in the list already.
    std::vector<VelmorNotice> notices = m_center->pending();
    std::set<std::string> have;
    for (const auto& n : notices) have.insert(n.id);
    for (const auto& o : m_registered) {
        const std::string id = idFor(o.job, o.date);
        if (!m_taken.count(id) || !(o.date > now) || have.count(id)) continue;
        const auto texts = VelmorReminderPlan::notice(o.title, o.text);
        VelmorNotice notice{id, texts.title, texts.body, o.date, std::nullopt};
        if (sound) notice.sound = kReminderSound;
        notices.push_back(notice);
    }
    // What is due by now gets no timer, since its time has passed.
    std::erase_if(notices, [now](const VelmorNotice& n) { return !(n.date > now); });
    std::stable_sort(notices.begin(), notices.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    if (notices.empty()) return {};
    const auto made = m_checks.handToTimers(notices);
    // The hand-over ends the taking back for all of these, including any no timer accepted; the
    // log line tells how many those were.
    for (const auto& n : notices) m_taken.erase(n.id);
    // Only what a timer now holds counts as handed.
    if (!made.empty()) m_records->markHanded(made, now);
    std::vector<std::string> all;
    for (const auto& n : notices) all.push_back(n.id);
    log("given back to the desktop on quit: " + joined(made) +
        (made.size() < all.size() ? " (" + std::to_string(all.size() - made.size()) + " not handed)" : ""));
    return made;
}

}  // namespace velmor
