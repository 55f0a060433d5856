/*
 * Chooses the character's mood and plays short moments one at a time. An accepted moment begins at
 * once or waits in the queue; begin, finish and endGap then hand over to each other through one
 * shared timer slot until the queue is empty and the character is hidden. The mood runs beside
 * this: update works it out afresh whenever a notice, a finished job or the timed check calls for
 * it.
 */
#include "Velmor/character/VelmorStage.h"

#include <algorithm>

namespace velmor {

namespace {
constexpr const char* kPrefix = "Velmor stage: ";
}

VelmorStage::VelmorStage(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

VelmorStage::~VelmorStage() {
    // The token goes first, so callbacks whose tickets are not kept, such as the one from noticed,
    // do nothing if they fire later.
    m_alive.reset();
    cancelEndWork();
    if (m_minute) m_deps.clock->cancel(m_minute);
}

Clock::Ticket VelmorStage::later(double seconds, std::function<void()> work) {
    std::weak_ptr<int> alive = m_alive;
    return m_deps.clock->callAfter(seconds, [alive, work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void VelmorStage::log(const std::string& line) const {
    if (m_deps.log) m_deps.log(kPrefix + line);
}

void VelmorStage::start() {
    if (m_started) return;
    m_started = true;
    update();
    everyMinute();
}

void VelmorStage::armNextCheck(bool calendarLive) {
    std::optional<double> wait;
    // The mood sleeps from 23:00 to 06:00.
    if (m_deps.untilHour) wait = std::min(m_deps.untilHour(6), m_deps.untilHour(23));
    // A live calendar caps the wait at a minute. With neither the hour hook nor a live calendar,
    // no check is armed.
    if (calendarLive) wait = std::min(wait.value_or(kMinute), kMinute);
    if (m_minute) m_deps.clock->cancel(m_minute);
    m_minute = 0;
    if (!wait) return;
    m_minute = later(*wait, [this] {
        m_minute = 0;
        everyMinute();
    });
}

void VelmorStage::noticed() {
    if (m_noticePending) return;
    m_noticePending = true;
    later(0, [this] {
        m_noticePending = false;
        update();
    });
}

// Returns false only when quiet holds the moment back; one that is queued or already waiting
// counts as accepted. A lower urgency number goes first.
bool VelmorStage::play(VelmorMoment moment) {
    const VelmorMomentBeat fixed = beatOf(moment);
    const Beat beat{moment, fixed.form, fixed.seconds, now()};
    if (m_quiet || (m_deps.fullScreenNow && m_deps.fullScreenNow())) {
        log(std::string(fixed.raw) + " held back (quiet)");
        return false;
    }
    if (m_playing && fixed.urgency < beatOf(m_playing->moment).urgency) {
        // The interrupted beat keeps its old queue time, so it can go stale; otherwise it plays
        // again later for its full length.
        m_queue.insert(m_queue.begin(), *m_playing);
        begin(beat);
        return true;
    }
    // During the gap nothing plays, yet a new moment must queue so that endGap can weigh it
    // against the others.
    if (!m_playing && !m_gap) {
        begin(beat);
        return true;
    }
    const bool known =
        (m_playing && m_playing->moment == moment) ||
        std::any_of(m_queue.begin(), m_queue.end(), [moment](const Beat& b) { return b.moment == moment; });
    if (!known) m_queue.push_back(beat);
    return true;
}

void VelmorStage::begin(const Beat& beat) {
    cancelEndWork();
    m_gap = false;
    m_playing = beat;
    m_form = beat.form;
    emit formChanged(m_form);
    if (!m_showing) {
        m_showing = true;
        emit showingChanged(true);
    }
    log(std::string(rawValue(beat.moment)) + " as " + std::string(rawValue(beat.form)));
    setEndWork(beat.seconds, [this] { finish(); });
}

void VelmorStage::dropStale() {
    const double t = now();
    m_queue.erase(
        std::remove_if(m_queue.begin(), m_queue.end(), [t](const Beat& b) { return t - b.queued > kStale; }),
        m_queue.end());
}

void VelmorStage::finish() {
    m_playing.reset();
    m_form = VelmorForm::Rest;
    emit formChanged(m_form);
    dropStale();
    if (!m_queue.empty()) {
        m_gap = true;
        setEndWork(kGap, [this] { endGap(); });
        return;
    }
    setEndWork(kHide, [this] {
        m_endWork = 0;
        m_showing = false;
        emit showingChanged(false);
    });
}

void VelmorStage::endGap() {
    m_endWork = 0;
    dropStale();
    if (m_queue.empty()) {
        m_gap = false;
        finish();
        return;
    }
    // The stable sort keeps queue order among equals: urgencies 2, 1, 2 become 1, 2, 2 with the
    // first 2 still ahead.
    std::stable_sort(m_queue.begin(), m_queue.end(), [](const Beat& a, const Beat& b) {
        return beatOf(a.moment).urgency < beatOf(b.moment).urgency;
    });
    const Beat next = m_queue.front();
    m_queue.erase(m_queue.begin());
    begin(next);
}

void VelmorStage::setEndWork(double seconds, std::function<void()> work) {
    cancelEndWork();
    m_endWork = later(seconds, [this, work = std::move(work)] {
        // Cleared before the work runs, because finish sets a new ticket that clearing afterwards
        // would lose.
        m_endWork = 0;
        work();
    });
}

void VelmorStage::cancelEndWork() {
    if (m_endWork) m_deps.clock->cancel(m_endWork);
    m_endWork = 0;
}

void VelmorStage::update() {
    const int needs = m_deps.needsCount ? m_deps.needsCount() : 0;
    // Plays only when the count rises from zero: 0 to 2 plays the moment, 2 to 3 does not.
    if (needs > 0 && !m_hadNeeds) play(VelmorMoment::NeedsAction);
    m_hadNeeds = needs > 0;
    VelmorMood mood;
    if (needs > 0) {
        mood = VelmorMood::Urgent;
    } else if ((m_deps.finishedShown && m_deps.finishedShown()) || (m_doneUntil && *m_doneUntil > now())) {
        mood = VelmorMood::Done;
    } else if (m_deps.notchWorking && m_deps.notchWorking()) {
        mood = VelmorMood::Thinking;
    } else {
        const int hour = m_deps.hour ? m_deps.hour() : 12;
        mood = (hour < 6 || hour >= 23) ? VelmorMood::Sleep : VelmorMood::Liquid;
    }
    if (mood != m_mood) {
        m_mood = mood;
        emit moodChanged(mood);
    }
}

void VelmorStage::everyMinute() {
    // Armed before asking, because an answer that comes back at once may shorten the wait, and
    // arming afterwards would undo that.
    armNextCheck(false);
    const bool fullScreen = m_deps.fullScreenNow && m_deps.fullScreenNow();
    if (m_deps.soon) {
        std::weak_ptr<int> alive = m_alive;
        m_deps.soon([this, alive, fullScreen](const Soon& soon) {
            if (alive.lock()) soonAnswered(soon, fullScreen);
        });
    }
    update();
}

void VelmorStage::soonAnswered(const Soon& soon, bool fullScreen) {
    m_inMeeting = soon.inMeeting;
    setQuiet(soon.inMeeting || fullScreen);
    if (soon.live) armNextCheck(true);
    std::set<std::string> keys;
    for (const Soon::Item& item : soon.starting) keys.insert(item.key);
    // Forgets keys that are no longer starting, so one that returns can play again.
    for (auto it = m_seenSoon.begin(); it != m_seenSoon.end();) {
        it = keys.count(*it) ? std::next(it) : m_seenSoon.erase(it);
    }
    for (const Soon::Item& item : soon.starting) {
        if (m_seenSoon.count(item.key)) continue;
        const VelmorMoment moment = item.kind == "meeting" ? VelmorMoment::Meeting : VelmorMoment::Deadline;
        // A moment held back by quiet stays unseen and is tried again at the next answer if it is
        // still starting.
        if (play(moment)) m_seenSoon.insert(item.key);
    }
}

void VelmorStage::setQuiet(bool quiet) {
    if (quiet == m_quiet) return;
    m_quiet = quiet;
    emit quietChanged(quiet);
}

bool VelmorStage::quietNow() {
    setQuiet(m_inMeeting || (m_deps.fullScreenNow && m_deps.fullScreenNow()));
    return m_quiet;
}

void VelmorStage::jobEnded(const std::string& name, bool ok, bool stopped) {
    if (stopped) return;
    if (!ok) {
        play(VelmorMoment::Failed);
        return;
    }
    if (name == "morning") {
        play(VelmorMoment::Letter);
        if (m_deps.morningLine) m_deps.morningLine();
        return;
    }
    m_doneUntil = now() + kDoneFor;
    update();
    // The end of the Done time raises no event of its own, so the mood is looked at again later.
    // If another job has moved m_doneUntil on meanwhile, this recheck leaves Done in place.
    later(kDoneRecheck, [this] { update(); });
}

}  // namespace velmor
