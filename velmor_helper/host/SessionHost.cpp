/*
 * Sends a talk's turn to an agent process, reusing one, resuming one or starting one, and streams
 * its events back while spending, start rates and the conversation go to files. Public operations
 * hop onto one strand, so state changes interleave only at a co_await. sendOnStrand claims the
 * talk and its place, and sendSteps checks the money, keeps the person's words and then picks the
 * process. readEvents feeds route, which passes events to the turn's sink, and finishTurn writes
 * the charge and frees the claims. Failures travel inside as Failed exceptions and leave send as a
 * HostFailure.
 */
#include "velmor_helper/host/SessionHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shared/concurrency/BootSleep.h"
#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperWire.h"
#include "shared/text/SecretMask.h"
#include "velmor_helper/records/HostFiles.h"

namespace velmor {
namespace {

// Left open on purpose: sendOnStrand appends the reason and the closing bracket.
constexpr const char* kNotSent = "(Velmor did not send this message: ";
// keep compares the start of a person's text with this prefix to mark the entry's origin as velmor
// rather than typed.
constexpr const char* kCardPrefix = "(Velmor, for the person's card) ";
// Also a marker: readRecord begins its reason with this text and recheckBroken looks for it at the
// start, so both must go on using the same constant.
constexpr const char* kShrunk = "the record has fewer lines";

// Turns away NaN, infinities, negative amounts and anything from 1000000 up, so one odd cost
// cannot spoil the sums built on it.
bool sane(double amount) {
    return std::isfinite(amount) && amount >= 0 && amount < 1000000;
}

const char* kindText(SessionSpec::Kind kind) {
    return kind == SessionSpec::Kind::acting ? "acting" : "talking";
}

// Two digits per random byte, high half first: 0xA7 becomes "a7".
std::string hex(std::size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    auto random = HelperWire::randomBytes(bytes);
    std::string out;
    for (auto byte : random) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The first `count` characters of UTF-8 text (a character is a lead byte and its continuations).
std::string firstCharacters(const std::string& text, std::size_t count) {
    // Counts lead bytes and cuts at the one that would begin character count + 1, so a character
    // is not split. With "aéb" and a count of 2, the bytes at 0 and 1 raise seen to 2, byte 2 is a
    // continuation and is skipped, and byte 3 triggers the cut, giving "aé".
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
    }
    return text;
}

// The text for a turn line's status field; a failure's reason is cut to 300 characters so that a
// long message does not swell the line.
std::string status(const TurnEnd::Reason& reason) {
    if (reason.kind() == TurnEnd::Reason::Case::failed)
        return "failed: " + firstCharacters(reason.why(), 300);
    return std::string(reason.caseName());
}

}  // namespace

// Orders the map keys by life, then folder, then kind. Two places are the same key when none of
// the three differs, which is what lets m_byPlace and m_placeInFlight hold one entry per place.
bool SessionHost::Place::operator<(const Place& other) const {
    if (life.rawValue != other.life.rawValue) return life.rawValue < other.life.rawValue;
    if (folder != other.folder) return folder < other.folder;
    return kind < other.kind;
}

// The settings a running process cannot take over from a later turn: sendSteps retires a talk's
// process when the new spec gives a different shape. The values are listed by position, so they
// must follow the order of Shape's fields. The brake is left out, so a changed brake alone does
// not end a process.
SessionHost::Shape SessionHost::Shape::of(const SessionSpec& spec) {
    return Shape{spec.webSearch,    spec.handInFolder, spec.folderSettingsTrusted,
                 spec.addedFolders, spec.model,        spec.program.url,
                 spec.edges,        spec.persona};
}

// The host has to live in a shared_ptr from the start, because the operations and the event
// readers call shared_from_this. An empty clock is replaced by the system clock.
std::shared_ptr<SessionHost> SessionHost::make(asio::any_io_executor executor, Start start,
                                               HostRecord& record, KeptText& kept, Limits limits, Clock now) {
    if (!now) now = [] { return std::chrono::system_clock::now(); };
    return std::shared_ptr<SessionHost>(new SessionHost(std::move(executor), std::move(start), record, kept,
                                                        std::move(limits), std::move(now)));
}

SessionHost::SessionHost(asio::any_io_executor executor, Start start, HostRecord& record, KeptText& kept,
                         Limits limits, Clock now)
    : m_strand(asio::make_strand(executor)),
      m_start(std::move(start)),
      m_record(record),
      m_kept(kept),
      m_limits(std::move(limits)),
      m_now(std::move(now)) {}

// Gives one spelling per folder, so that a link and its target count as the same place. realpath
// fails for a path that does not exist; the fallback then works on the text alone, turning
// "/tmp/a/../b/" into "/tmp/b" and leaving "/" as it is.
std::string SessionHost::real(const std::string& path) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string out = resolved;
        std::free(resolved);
        return out;
    }
    std::error_code ignored;
    std::string out = std::filesystem::absolute(path, ignored).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// ---- the public operations: each hops onto the strand and runs there ----

// Member coroutines take the host by shared pointer: a coroutine lambda with captures is avoided,
// since g++ 12 may destroy such captures twice.
asio::awaitable<Result<HostTurn, HostFailure>> SessionHost::send(TalkID talk, SessionSpec spec, Turn turn) {
    // co_spawn hands back a default-made value when the coroutine throws, so it carries an optional.
    // Named arguments only: g++ 12 may destroy a prvalue argument inside a co_await expression twice.
    auto entry = sendEntry(shared_from_this(), std::move(talk), std::move(spec), std::move(turn));
    auto taken = co_await asio::co_spawn(m_strand, std::move(entry), asio::use_awaitable);
    // The optional holds a value here: had the entry thrown, use_awaitable would have rethrown on
    // the line above.
    co_return std::move(*taken);
}

// The shared pointer sits in the coroutine's frame and keeps the host alive until the turn is
// handed over, even if the caller lets go of it.
asio::awaitable<std::optional<Result<HostTurn, HostFailure>>> SessionHost::sendEntry(
    std::shared_ptr<SessionHost> self, TalkID talk, SessionSpec spec, Turn turn) {
    co_return co_await self->sendOnStrand(std::move(talk), std::move(spec), std::move(turn));
}

asio::awaitable<void> SessionHost::stop(TalkID talk) {
    auto entry = stopEntry(shared_from_this(), std::move(talk));
    co_await asio::co_spawn(m_strand, std::move(entry), asio::use_awaitable);
}

asio::awaitable<void> SessionHost::stopEntry(std::shared_ptr<SessionHost> self, TalkID talk) {
    co_await self->stopOnStrand(std::move(talk));
}

asio::awaitable<void> SessionHost::forgetSession(TalkID talk) {
    auto entry = forgetEntry(shared_from_this(), std::move(talk));
    co_await asio::co_spawn(m_strand, std::move(entry), asio::use_awaitable);
}

// Leaves a record line and does not touch a running process. A failed write is held for later
// instead of being thrown, so the caller sees no error.
asio::awaitable<void> SessionHost::forgetEntry(std::shared_ptr<SessionHost> self, TalkID talk) {
    RecordLine line = self->stamped("handed-off");
    line.talk = talk.rawValue();
    line.note = "opened in his terminal; the next start goes on from the kept words";
    self->writeOrHold(std::move(line));
    co_return;
}

asio::awaitable<void> SessionHost::stopAll() {
    auto entry = stopAllEntry(shared_from_this());
    co_await asio::co_spawn(m_strand, std::move(entry), asio::use_awaitable);
}

asio::awaitable<void> SessionHost::stopAllEntry(std::shared_ptr<SessionHost> self) {
    co_await self->stopAllOnStrand();
}

// ---- sending a turn ----

asio::awaitable<Result<HostTurn, HostFailure>> SessionHost::sendOnStrand(TalkID talk, SessionSpec spec,
                                                                         Turn turn) {
    // No co_return inside a try block or handler: g++ 12 may then destroy the parameters twice.
    std::optional<HostFailure> failure;
    // Runs before the talk or place is claimed, so a broken record can be reported without
    // anything to undo.
    try {
        recheckBroken();
    } catch (Failed& failed) {
        failure = std::move(failed.failure);
    }
    if (failure) co_return *failure;
    // From this check to the claims below there is no co_await, so two sends cannot both find the
    // talk or the place free.
    if (m_inFlight.count(talk)) co_return HostFailure(HostRefusal::busy());
    // The folder is resolved first, otherwise two talks could work in one folder through different
    // spellings of its path.
    Place place{spec.life, real(spec.folder), spec.kind};
    if (auto held = m_placeInFlight.find(place); held != m_placeInFlight.end() && held->second != talk)
        co_return HostFailure(HostRefusal::placeBusy());
    m_inFlight.insert(talk);
    m_placeInFlight.insert_or_assign(place, talk);
    // Drops a stop request left from an earlier turn, which would otherwise cancel this one at the
    // first stopAsked check.
    m_stopRequested.erase(talk);

    bool personKept = false;
    std::optional<HostTurn> taken;
    // personKept is filled by reference, so its value survives a throw and tells whether the
    // person's words had reached the kept text.
    try {
        taken = co_await sendSteps(talk, spec, turn, place, personKept);
    } catch (Failed& failed) {
        failure = std::move(failed.failure);
    }
    // The claims on talk and place stay in force after success, since the turn is still running.
    // They end in finishTurn, or have already ended in sendSteps if the turn was that quick.
    if (taken) {
        m_reserved.erase(talk);
        m_settled.erase(talk);
        co_return std::move(*taken);
    }
    m_reserved.erase(talk);
    m_settled.erase(talk);
    release(talk, place);
    // The kept text already shows the person's message, so a note follows it saying why nothing
    // came back. If the note cannot be kept either, the first failure is still the one returned.
    if (personKept) {
        try {
            keep(talk, "agent", kNotSent + describe(*failure) + ")", std::nullopt, std::nullopt);
        } catch (Failed&) {
        }
    }
    co_return *failure;
}

// The order matters: refusals on money come before the words are kept, the words are kept before
// anything is sent, and a process is started only after its room and the start rates are checked.
// It returns once an agent has taken the turn, not when the turn ends.
asio::awaitable<HostTurn> SessionHost::sendSteps(const TalkID& talk, const SessionSpec& spec,
                                                 const Turn& turn, const Place& place, bool& personKept) {
    const Shape shape = Shape::of(spec);
    const RecordTally record = readRecord();
    const std::string today = HostRecord::stamp(m_now()).day;
    const double provisional =
        current(m_byTalk, talk) ? 0 : record.standInsSinceTotal(talk.rawValue(), today);
    // Called for its refusals; the room a new process gets is worked out later by
    // roomForNewProcess.
    moneyLeft(record, provisional);
    const SpendLimits limits = m_limits();
    if (limits.sessionUSD) {
        // With a session cap of 2.00, 2.50 recorded and 1.00 of that provisional, 1.50 counts and
        // the turn goes on. Spending equal to the cap is refused.
        double spent = record.talkSpent(talk.rawValue()) - provisional;
        if (*limits.sessionUSD <= spent) refuse(HostRefusal::sessionCap(spent, *limits.sessionUSD));
    }

    // A process that sits in another place or was started with other settings cannot serve this
    // turn. Then a different talk's process is moved out of the place, so that the place has one
    // current process.
    if (LivePtr mine = current(m_byTalk, talk); mine && !(mine->place == place && mine->shape == shape))
        co_await retire(mine);
    if (LivePtr there = currentAt(place); there && !(there->talk == talk)) co_await retire(there);
    // Retiring suspends, and a stop may have run on the strand meanwhile. The same check is
    // repeated after later waits, because stop cannot retire a process that is not yet in m_lives.
    if (stopAsked(talk)) {
        m_stopRequested.erase(talk);
        throw Failed{HostRefusal::stopped()};
    }

    // leavingOutLast is false while this turn's words are not yet kept, and true once they are, so
    // that they do not appear both as history and as the new message.
    auto heldMessage = [&](bool leavingOutLast) -> std::optional<std::string> {
        auto held = m_kept.heldMessage(talk, turn.text, hex(4), leavingOutLast);
        if (!held.status.isOk()) throw Failed{HostFileError{held.status}};
        return held.value;
    };
    std::optional<std::string> held;
    // Looked up again after the waits above, as the process may have gone in the meantime.
    LivePtr reuse = current(m_byTalk, talk);
    if (reuse) {
        keep(talk, "person", turn.text, reuse->sessionID, std::nullopt);
    } else {
        // Must come before keep, since the message is built from what was kept before this turn.
        held = heldMessage(false);
        keep(talk, "person", turn.text, std::nullopt, std::nullopt);
    }
    // Set after keep has returned: had it thrown, there would be no message for a "did not send"
    // note to follow.
    personKept = true;
    auto sink = std::make_shared<AgentEventStream>();

    if (reuse) {
        // Set before sending, because route drops agent events other than Started while no turn is
        // running, and the first ones may arrive before send returns.
        reuse->turnRunning = true;
        reuse->handedOff = false;
        attach(reuse, sink);
        std::optional<AgentSeamError> refused = co_await reuse->session->send(turn);
        if (!refused) {
            // If the turn ended while send was awaited, finishTurn saw handedOff as false and left
            // the claims alone, so they are released here. Otherwise finishTurn releases them
            // later.
            reuse->handedOff = true;
            if (!reuse->turnRunning) release(talk, reuse->place);
            co_return HostTurn{sink, false};
        }
        // The sink is detached but not finished, because the same one is attached to the next
        // process if the turn moves on. A busy refusal ends the attempt instead and finishes it.
        reuse->turnRunning = false;
        reuse->sink.reset();
        reuse->buffer.clear();
        if (refused->kind() == AgentSeamError::Case::busy) {
            sink->finish();
            throw Failed{HostRefusal::busy()};
        }
        // For a refusal other than busy the process is given up, and its conversation has to be
        // rebuilt from the kept text.
        co_await retire(reuse);
        held = heldMessage(true);
    }

    std::optional<double> room = co_await roomForNewProcess(talk, provisional > 0);
    SessionSpec start = braked(spec, room);
    std::optional<std::string> resume = record.lastSession(talk.rawValue(), place.folder);
    // Named arguments only: g++ 12 may destroy a temporary made inside a co_await expression twice.
    const std::string freshHow = held ? "held" : "new";
    const std::optional<SessionID> noResume;
    LivePtr fresh;
    if (!resume) {
        if (provisional > 0) {
            room = co_await roomForNewProcess(talk, false);
            start = braked(spec, room);
        }
        checkStarts(readRecord());
        fresh = co_await launch(start, place, talk, shape, noResume, freshHow);
    } else {
        // The record is read again because the waits above may have let other talks write launch
        // lines.
        checkStarts(readRecord());
        const std::optional<SessionID> resumeID = SessionID{*resume};
        const std::string resumeHow = "resume";
        LivePtr resumed = co_await launch(start, place, talk, shape, resumeID, resumeHow);
        if (stopAsked(talk)) {
            co_await retire(resumed);
            m_stopRequested.erase(talk);
            throw Failed{HostRefusal::stopped()};
        }
        // The probe sends the real turn, without the held text. If it works the answer is already
        // under way and must not be sent a second time.
        bool works = co_await probe(resumed, turn);
        if (stopAsked(talk)) {
            co_await retire(resumed);
            m_stopRequested.erase(talk);
            throw Failed{HostRefusal::stopped()};
        }
        // Events that came during the probe wait in the buffer; attach passes them on first and
        // finishes the sink if the turn is already over.
        if (works) {
            attach(resumed, sink);
            resumed->handedOff = true;
            if (!resumed->turnRunning) release(talk, resumed->place);
            co_return HostTurn{sink, false};
        }
        RecordLine failed = stamped("resume-failed");
        failed.talk = talk.rawValue();
        failed.folder = place.folder;
        failed.session = *resume;
        failed.note = "the agent could not resume it; Velmor tries its kept text next";
        write(failed);
        co_await retire(resumed);
        // The resume has failed, so the settling allowance no longer applies. The failed attempt
        // also left a launch line of its own, which is why the start rates are checked once more.
        room = co_await roomForNewProcess(talk, false);
        start = braked(spec, room);
        checkStarts(readRecord());
        fresh = co_await launch(start, place, talk, shape, noResume, freshHow);
    }

    if (stopAsked(talk)) {
        co_await retire(fresh);
        m_stopRequested.erase(talk);
        throw Failed{HostRefusal::stopped()};
    }
    // When held text exists it takes the place of the typed text, while the images go along
    // unchanged. The flag in the returned HostTurn tells the caller which of the two was sent.
    Turn first{held ? *held : turn.text, turn.images};
    fresh->turnRunning = true;
    fresh->handedOff = false;
    attach(fresh, sink);
    std::optional<AgentSeamError> refused = co_await fresh->session->send(first);
    if (!refused) {
        fresh->handedOff = true;
        if (!fresh->turnRunning) release(talk, fresh->place);
        co_return HostTurn{sink, held.has_value()};
    }
    // Undoes the turn's marks so that gone does not later report a turn that was never taken.
    fresh->turnRunning = false;
    fresh->sink.reset();
    fresh->buffer.clear();
    sink->finish();
    if (refused->kind() == AgentSeamError::Case::busy) throw Failed{HostRefusal::busy()};
    throw Failed{HostRefusal::notStarted(refused->description())};
}

// Starts a process and registers it by id, place and talk. It throws Failed if the launch line
// cannot be written or the start reports a reason.
asio::awaitable<SessionHost::LivePtr> SessionHost::launch(const SessionSpec& spec, const Place& place,
                                                          const TalkID& talk, const Shape& shape,
                                                          const std::optional<SessionID>& resume,
                                                          const std::string& how) {
    // Written before the start, so an attempt that fails still leaves its line, and without a
    // written line nothing is started.
    RecordLine line = stamped("launch");
    line.talk = talk.rawValue();
    line.life = spec.life.rawValue;
    line.folder = place.folder;
    line.kind = kindText(spec.kind);
    if (resume) line.session = resume->rawValue;
    line.how = how;
    // Taking the flag out of the map puts the note on this launch alone; a later fresh start for
    // the same turn does not carry it.
    if (auto settled = m_settled.find(talk); settled != m_settled.end() && settled->second) {
        line.note = kSettlingNote;
        m_settled.erase(settled);
    }
    write(line);
    Started started = co_await m_start(spec, resume);
    if (auto* why = std::get_if<std::string>(&started)) throw Failed{HostRefusal::notStarted(*why)};
    auto live = std::make_shared<Live>(Live{.id = m_nextID++,
                                            .place = place,
                                            .talk = talk,
                                            .shape = shape,
                                            .session = std::get<std::shared_ptr<AgentSession>>(started),
                                            .how = how,
                                            .oneShot = spec.webSearch,
                                            .brake = spec.brake.maxCostUSD});
    // The place and talk maps point to the newest process. An older one may still be ending in
    // m_lives, which is why unmap compares ids.
    m_lives[live->id] = live;
    m_byPlace.insert_or_assign(place, live->id);
    m_byTalk.insert_or_assign(talk, live->id);
    // From here others() counts the process through its brake, and a reservation kept beside it
    // would count the same money twice for other talks.
    m_reserved.erase(talk);
    // The reader holds the host by shared pointer and runs until the event stream ends, then calls
    // gone.
    asio::co_spawn(m_strand, readEvents(shared_from_this(), live->id, live->session->events()),
                   asio::detached);
    co_return live;
}

// Finds out whether a resumed session answers. A Started event gives true; an end before it, or a
// lost process, gives false.
asio::awaitable<bool> SessionHost::probe(LivePtr live, Turn turn) {
    live->turnRunning = true;
    live->probing = true;
    std::optional<AgentSeamError> refused = co_await live->session->send(std::move(turn));
    if (refused) {
        live->turnRunning = false;
        live->probing = false;
        co_return false;
    }
    // The verdict may have arrived while send was awaited; waiting then would only lose time.
    if (live->probeOutcome) co_return *live->probeOutcome;
    // Catches a process that was gone before probing was set, when endProbe had nothing to settle.
    if (!m_lives.count(live->id)) {
        live->probing = false;
        co_return false;
    }
    // One boot-clock alarm armed for the wait's end: a machine asleep meanwhile still ends the wait
    // on time, and the probe's verdict ends it at once.
    BootAlarm alarm(m_strand);
    // The callback refers to the local alarm, so it is cleared below before this coroutine can
    // return.
    live->probeWake = [&alarm] { alarm.ring(); };
    const auto deadline = BootClock::now() + std::chrono::duration_cast<BootClock::duration>(m_probeWait);
    // The loop checks verdict and deadline after each wake, so an early wake does not end the
    // wait.
    for (auto now = BootClock::now(); !live->probeOutcome && now < deadline; now = BootClock::now())
        co_await alarm.wait(deadline - now);
    live->probeWake = nullptr;
    // Silence until the deadline counts as success while the process is still in m_lives. If it is
    // gone, the null pointer leaves the outcome unset and the result is false.
    if (!live->probeOutcome) endProbe(m_lives.count(live->id) ? live : nullptr, true);
    co_return live->probeOutcome.value_or(false);
}

// The first verdict stands: it clears probing, and later calls return at once.
void SessionHost::endProbe(const LivePtr& live, bool verdict) {
    if (!live || !live->probing) return;
    live->probing = false;
    live->probeOutcome = verdict;
    // Moved out and cleared before the call, so that the waiter cannot be woken twice.
    if (auto wake = std::move(live->probeWake)) {
        live->probeWake = nullptr;
        wake();
    }
}

// Unmapped before the first suspension, so a send that runs during the stop does not pick this
// process. It stays in m_lives until its event stream ends and gone removes it.
asio::awaitable<void> SessionHost::retire(LivePtr live) {
    live->retiring = true;
    unmap(*live);
    co_await live->session->stop();
}

asio::awaitable<void> SessionHost::stopSession(std::shared_ptr<AgentSession> session) {
    co_await session->stop();
}

// For callers that are not coroutines, such as finishTurn: the stop runs on its own, and
// stopSession's parameter keeps the session alive meanwhile.
void SessionHost::retireNow(const LivePtr& live) {
    live->retiring = true;
    unmap(*live);
    asio::co_spawn(m_strand, stopSession(live->session), asio::detached);
}

// ---- stopping ----

asio::awaitable<void> SessionHost::stopOnStrand(TalkID talk) {
    // Noted only for a talk in flight; sendSteps looks for it after its waits, which also covers a
    // process still being started.
    if (m_inFlight.count(talk)) m_stopRequested.insert(talk);
    // Copied out first, since each retire suspends and gone may erase from m_lives while the loop
    // would be walking it.
    std::vector<LivePtr> mine;
    for (auto& [id, live] : m_lives)
        if (live->talk == talk) mine.push_back(live);
    for (auto& live : mine) co_await retire(live);
}

asio::awaitable<void> SessionHost::stopAllOnStrand() {
    for (const auto& talk : m_inFlight) m_stopRequested.insert(talk);
    std::vector<LivePtr> all;
    for (auto& [id, live] : m_lives) all.push_back(live);
    for (auto& live : all) co_await retire(live);
}

// ---- events ----

asio::awaitable<void> SessionHost::readEvents(std::shared_ptr<SessionHost> self, std::uint64_t id,
                                              std::shared_ptr<AgentEventStream> events) {
    while (auto event = co_await events->next()) self->route(id, std::move(*event));
    self->gone(id);
}

// Handles one event of one process. Events of a process no longer in m_lives are ignored.
void SessionHost::route(std::uint64_t id, AgentEvent event) {
    auto found = m_lives.find(id);
    if (found == m_lives.end()) return;
    LivePtr live = found->second;
    if (auto* started = event.as<AgentEvent::Started>()) {
        live->sessionID = started->session;
        // The session id follows each Started event, but the record gets one start line per
        // process.
        if (!live->started) {
            live->started = true;
            RecordLine line = stamped("start");
            line.talk = live->talk.rawValue();
            line.life = live->place.life.rawValue;
            line.folder = live->place.folder;
            line.kind = kindText(live->place.kind);
            line.session = started->session.rawValue;
            line.how = live->how;
            writeOrHold(std::move(line));
        }
        if (live->turnRunning) forward(*live, std::move(event));
        // The agent has answered, so a waiting probe ends well. Without a probe this does nothing.
        endProbe(live, true);
        return;
    }
    // What arrives between turns belongs to no sink and must not fill the buffer of the next one.
    if (!live->turnRunning) return;
    if (auto* report = event.as<AgentEvent::UsageReport>()) {
        const Usage& usage = report->usage;
        // A later report replaces an earlier one, and nothing is charged until finishTurn, so
        // several reports in one turn do not add up.
        live->pendingCharge.reset();
        if (usage.scope == Usage::Scope::sessionSoFar) {
            RecordTally record;
            // A failed read must not end the event loop. readRecord has set m_broken by then, so
            // the next send rechecks the record first.
            try {
                record = readRecord();
            } catch (Failed&) {
            }
            if (usage.costUSD) {
                auto charge = record.charge(
                    *usage.costUSD, live->sessionID ? std::optional(live->sessionID->rawValue) : std::nullopt,
                    live->how == "resume", HostRecord::stamp(m_now()).day);
                // The last field is what counts against this process's brake: a charge of 0.50
                // that replaces 0.20 adds 0.30, and a charge marked whole adds nothing.
                if (charge)
                    live->pendingCharge =
                        Charge{charge->charge, charge->replaces, *usage.costUSD, charge->note,
                               charge->whole ? 0 : std::max(0.0, charge->charge - charge->replaces)};
            }
        } else if (usage.costUSD && sane(*usage.costUSD)) {
            live->pendingCharge = Charge{*usage.costUSD, 0, std::nullopt, std::nullopt, *usage.costUSD};
        }
        forward(*live, std::move(event));
        return;
    }
    if (auto* ended = event.as<AgentEvent::Ended>()) {
        // The resume failed before the agent started. No turn line is written and nothing is kept,
        // because sendSteps still has to give the same turn to a fresh process.
        if (live->probing && !live->started) {
            live->turnRunning = false;
            live->buffer.clear();
            live->pendingCharge.reset();
            endProbe(live, false);
            return;
        }
        TurnEnd end = ended->end;
        finishTurn(live, end);
        return;
    }
    forward(*live, std::move(event));
}

// Closes a turn: the record line first, then the kept answer, then the Ended event, and the claims
// last, so a next turn for the talk starts after these writes were tried.
void SessionHost::finishTurn(const LivePtr& live, const TurnEnd& end) {
    RecordLine line = stamped("turn");
    line.talk = live->talk.rawValue();
    line.life = live->place.life.rawValue;
    line.folder = live->place.folder;
    std::optional<SessionID> session = end.session ? end.session : live->sessionID;
    if (session) line.session = session->rawValue;
    line.status = status(end.reason);
    double added = 0;
    if (live->pendingCharge) {
        const Charge& charge = *live->pendingCharge;
        line.costUSD = charge.charge;
        line.sessionTotalUSD = charge.total;
        line.note = charge.note;
        if (charge.replaces > 0) line.replacesUSD = charge.replaces;
        added = charge.own;
    } else if (!live->started) {
        // A process that never reported its start made no call to spend money on.
        line.note = "ended before the agent started; nothing counted";
    } else if (live->brake) {
        // With a brake of 2.00 and 0.75 already counted, 1.25 is recorded. own then reaches 2.00,
        // so a second turn without a report adds 0.
        double standIn = std::max(0.0, *live->brake - live->own);
        line.costUSD = standIn;
        line.standIn = true;
        line.note = "cost not reported; counted as what this process could still spend";
        added = sane(standIn) ? standIn : 0;
    } else {
        line.note = "cost not reported";
    }
    live->own += added;
    live->pendingCharge.reset();
    // Held if it cannot be written, so the cost is not dropped and the turn can still end for the
    // person.
    writeOrHold(std::move(line));
    try {
        keep(live->talk, "agent", end.finalText, session, live->place);
    } catch (Failed&) {
    }
    // Must precede the release below and also serves attach: when no sink is attached yet, the
    // Ended event is buffered and attach sees that the turn is over.
    live->turnRunning = false;
    forward(*live, AgentEvent::Ended{end});
    if (live->sink) {
        live->sink->finish();
        live->sink.reset();
    }
    // When handedOff is still false, sendSteps is waiting on this turn and releases the claims
    // itself.
    if (live->handedOff) release(live->talk, live->place);
    // A web search process serves one turn, and one stopped by its brake has no money left for
    // another.
    if (live->oneShot || end.reason.kind() == TurnEnd::Reason::Case::brake) retireNow(live);
}

// Last step for a process whose event stream has ended, whether it was retired or died by itself.
void SessionHost::gone(std::uint64_t id) {
    auto found = m_lives.find(id);
    if (found == m_lives.end()) return;
    LivePtr live = found->second;
    m_lives.erase(found);
    unmap(*live);
    endProbe(live, false);
    // The agent sent no end for this turn, so one is made up: stopped if the host was retiring the
    // process, failed otherwise. finishTurn then charges and releases as usual.
    if (live->turnRunning) {
        TurnEnd end;
        end.session = live->sessionID;
        end.reason =
            live->retiring ? TurnEnd::Reason::stopped() : TurnEnd::Reason::failed("the agent stopped");
        finishTurn(live, end);
    }
    if (live->sink) {
        live->sink->finish();
        live->sink.reset();
    }
    RecordLine line = stamped("gone");
    line.talk = live->talk.rawValue();
    line.folder = live->place.folder;
    if (live->sessionID) line.session = live->sessionID->rawValue;
    writeOrHold(std::move(line));
}

// Erases an entry only if it still names this process, so a late end does not remove the newer
// process that took its place.
void SessionHost::unmap(const Live& live) {
    if (auto at = m_byPlace.find(live.place); at != m_byPlace.end() && at->second == live.id)
        m_byPlace.erase(at);
    if (auto at = m_byTalk.find(live.talk); at != m_byTalk.end() && at->second == live.id) m_byTalk.erase(at);
}

// The place is freed only if this talk holds it, so another talk's claim stays.
void SessionHost::release(const TalkID& talk, const Place& place) {
    m_inFlight.erase(talk);
    if (auto at = m_placeInFlight.find(place); at != m_placeInFlight.end() && at->second == talk)
        m_placeInFlight.erase(at);
}

// Earlier events go out first and in order, so the reader sees the turn from its beginning however
// late the sink came.
void SessionHost::attach(const LivePtr& live, std::shared_ptr<AgentEventStream> sink) {
    live->sink = std::move(sink);
    for (auto& event : live->buffer) live->sink->push(std::move(event));
    live->buffer.clear();
    if (!live->turnRunning) {
        live->sink->finish();
        live->sink.reset();
    }
}

void SessionHost::forward(Live& live, AgentEvent event) {
    if (live.sink)
        live.sink->push(std::move(event));
    else
        live.buffer.push_back(std::move(event));
}

// Null when the talk has no entry or when the entry's process has left m_lives.
SessionHost::LivePtr SessionHost::current(const std::map<TalkID, std::uint64_t>& map,
                                          const TalkID& talk) const {
    auto at = map.find(talk);
    if (at == map.end()) return nullptr;
    auto live = m_lives.find(at->second);
    return live == m_lives.end() ? nullptr : live->second;
}

SessionHost::LivePtr SessionHost::currentAt(const Place& place) const {
    auto at = m_byPlace.find(place);
    if (at == m_byPlace.end()) return nullptr;
    auto live = m_lives.find(at->second);
    return live == m_lives.end() ? nullptr : live->second;
}

// ---- the record and the kept text ----

RecordLine SessionHost::stamped(const std::string& event) const {
    // One clock reading gives the time, day and month, so they agree even at midnight.
    auto stamp = HostRecord::stamp(m_now());
    RecordLine line;
    line.at = stamp.at;
    line.day = stamp.day;
    line.month = stamp.month;
    line.event = event;
    return line;
}

// A failure marks the record broken and ends the current operation; the next send tries again
// through recheckBroken.
void SessionHost::write(const RecordLine& line) {
    if (Status written = m_record.append(line); !written) {
        m_broken = written.message();
        throw Failed{HostRefusal::recordBroken(*m_broken)};
    }
}

// For event handling and other callers that must not throw.
void SessionHost::writeOrHold(RecordLine line) {
    if (m_unwritten.empty()) {
        try {
            write(line);
            return;
        } catch (Failed&) {
        }
    }
    // Once one line is held, every later one waits behind it, so the record keeps its order.
    m_unwritten.push_back(std::move(line));
    if (!m_broken) m_broken = "lines not written";
}

RecordTally SessionHost::readRecord() {
    HostRecord::Tallied read = m_record.tally();
    if (!read.status.isOk()) {
        m_broken = read.status.message();
        throw Failed{HostRefusal::recordBroken(*m_broken)};
    }
    // The record only grows; past its read bound the count of lines read may fall, its length
    // may not. A file someone cut is shorter.
    if (read.bytes < m_knownBytes) {
        // Length is compared, not the line count, and the known values are left unchanged, so a
        // cut record is caught again at the next read.
        m_broken = std::string(kShrunk) + " than before (" + std::to_string(read.tally.lines()) + " of " +
                   std::to_string(m_knownLines) + ")";
        throw Failed{HostRefusal::recordBroken(*m_broken)};
    }
    m_knownLines = read.tally.lines();
    m_knownBytes = read.bytes;
    return std::move(read.tally);
}

// Runs at the start of a send and lets it through once the held lines are written and the record
// reads well.
void SessionHost::recheckBroken() {
    if (!m_broken && m_unwritten.empty()) return;
    const std::string reason = m_broken.value_or("lines not written");
    // A record that lost lines is not retried, since its sums may be too low to check the caps
    // against.
    if (reason.rfind(kShrunk, 0) == 0) throw Failed{HostRefusal::recordBroken(reason)};
    // Oldest first, and a line leaves the queue only after it was written, so a failure halfway
    // keeps the rest in order.
    while (!m_unwritten.empty()) {
        if (Status written = m_record.append(m_unwritten.front()); !written) {
            m_broken = written.message();
            throw Failed{HostRefusal::recordBroken("a turn's line is not written yet: " + *m_broken)};
        }
        m_unwritten.erase(m_unwritten.begin());
    }
    // Cleared before the read, which sets it again and throws if the record still cannot be used.
    m_broken.reset();
    readRecord();
}

// Appends one entry to the talk's kept text and throws Failed if that fails. Empty text leaves no
// entry, so a turn that ends without final words adds nothing.
void SessionHost::keep(const TalkID& talk, const std::string& who, const std::string& text,
                       const std::optional<SessionID>& session, const std::optional<Place>& place) {
    if (text.empty()) return;
    KeptText::Entry entry;
    entry.at = HostRecord::stamp(m_now()).at;
    entry.who = who;
    // Masked before it reaches the disk; the agent is sent the text as typed.
    entry.text = SecretMask::mask(text).text;
    if (session) entry.session = session->rawValue;
    if (place) {
        entry.folder = place->folder;
        entry.kind = kindText(place->kind);
    }
    entry.id = hex(8);
    // An agent entry without a session is marked velmor: this covers the host's own "did not send"
    // notes.
    if (who == "person")
        entry.origin = text.rfind(kCardPrefix, 0) == 0 ? "velmor" : "typed";
    else
        entry.origin = session ? "agent" : "velmor";
    const std::string line = wire::encode(entry.toJson());
    Status failure;
    int cause = 0;
    {
        // Held over the open, the check and the append, so entries under the same lock do not mix.
        std::lock_guard hold(m_kept.lock());
        // O_NOFOLLOW refuses a link in place of the file, and a new file is readable and writable
        // by its owner alone.
        UniqueFd fd(m_kept.calls().callOpen(m_kept.fileOf(talk).c_str(),
                                            O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            cause = errno;
            failure = HostFiles::cannotWrite(cause);
        } else if (!HostRecord::checkPlain(fd.get())) {
            failure = HostFiles::notPlain();
        } else if (!appendWholeLine(fd.get(), line, m_kept.fileOf(talk), m_kept.calls())) {
            cause = errno;
            failure = HostFiles::cannotWrite(cause);
        }
    }
    // The person's words that were not kept are not sent either: the turn ends with why, beside
    // the message, which the page still shows.
    if (!failure.isOk() && who == "person" && cause != 0) throw Failed{HostRefusal::notSaved(cause)};
    // Left here are agent entries, and a person's entry whose file is not plain, for which no
    // system error was set.
    if (!failure.isOk()) {
        m_broken = "the kept text: " + failure.message();
        throw Failed{HostRefusal::recordBroken(*m_broken)};
    }
}

// ---- money and rates ----

[[noreturn]] void SessionHost::refuse(const HostRefusal& refusal) {
    // The refusal is recorded before it is thrown. If that write fails, the caller gets the broken
    // record as the reason instead.
    RecordLine line = stamped("refused");
    line.note = refusal.description();
    write(line);
    throw Failed{refusal};
}

namespace {

RecordSpent spentOn(const RecordTally& record, std::chrono::system_clock::time_point on) {
    const auto stamp = HostRecord::stamp(on);
    return record.spent(stamp.day, stamp.month);
}

}  // namespace

// The smaller of what the day and month caps leave, or nothing when neither is set. With 6 left
// today and 3 this month it gives 3. It does not refuse, and the result may be negative.
std::optional<double> SessionHost::capsLeft(const RecordTally& record) {
    const SpendLimits limits = m_limits();
    const auto spent = spentOn(record, m_now());
    std::optional<double> left;
    if (limits.dayUSD) left = *limits.dayUSD - spent.day;
    if (limits.monthUSD)
        left = left ? std::min(*left, *limits.monthUSD - spent.month) : *limits.monthUSD - spent.month;
    return left;
}

// Like capsLeft, but sets the provisional part aside and refuses when a cap is reached. With a day
// cap of 5.00, 5.20 spent and 1.00 provisional, 4.20 counts and 0.80 is left.
std::optional<double> SessionHost::moneyLeft(const RecordTally& record, double provisional) {
    const SpendLimits limits = m_limits();
    const auto spent = spentOn(record, m_now());
    std::optional<double> left;
    if (limits.dayUSD) {
        double counted = std::max(0.0, spent.day - provisional);
        if (counted >= *limits.dayUSD) refuse(HostRefusal::dayCap(counted, *limits.dayUSD));
        left = *limits.dayUSD - counted;
    }
    if (limits.monthUSD) {
        double counted = std::max(0.0, spent.month - provisional);
        if (counted >= *limits.monthUSD) refuse(HostRefusal::monthCap(counted, *limits.monthUSD));
        left = left ? std::min(*left, *limits.monthUSD - counted) : *limits.monthUSD - counted;
    }
    return left;
}

double SessionHost::talkSpent(const std::vector<RecordLine>& lines, const TalkID& talk) {
    return RecordTally::of(lines).talkSpent(talk.rawValue());
}

double SessionHost::standInsSinceTotal(const std::vector<RecordLine>& lines, const TalkID& talk,
                                       const std::string& today) {
    return RecordTally::of(lines).standInsSinceTotal(talk.rawValue(), today);
}

bool SessionHost::settledSinceTotal(const std::vector<RecordLine>& lines, const TalkID& talk) {
    return RecordTally::of(lines).settledSinceTotal(talk.rawValue());
}

// Money already promised: what running processes may still spend under their brakes, plus
// reservations of other talks. A brake of 3 with 1 used and a reservation of 0.50 give 2.50. A
// retiring process counts while its turn runs, and one without a brake counts as 0.
double SessionHost::others(const TalkID& talk) const {
    double sum = 0;
    for (const auto& [id, live] : m_lives)
        if (!live->retiring || live->turnRunning) sum += std::max(0.0, live->brake.value_or(0) - live->own);
    for (const auto& [other, amount] : m_reserved)
        if (!(other == talk)) sum += amount;
    return sum;
}

// Works out how much a new process may spend and reserves it. No value means that no cap is set.
asio::awaitable<std::optional<double>> SessionHost::roomForNewProcess(const TalkID& talk, bool settling) {
    // Lines not yet written may hold costs the tally does not show, so no room is given while some
    // wait.
    auto heldLines = [&] {
        if (!m_unwritten.empty())
            throw Failed{HostRefusal::recordBroken(m_broken.value_or("lines not written"))};
    };
    heldLines();
    RecordTally record = readRecord();
    // The caps still have room but the brakes of other processes take it up. Stopping those
    // without a turn gives their unused part back.
    if (auto caps = capsLeft(record); caps && *caps >= kCent && *caps - others(talk) < kCent) {
        std::vector<LivePtr> idle;
        for (const auto& [id, live] : m_lives)
            if (!live->retiring && !live->turnRunning && !m_inFlight.count(live->talk)) idle.push_back(live);
        for (auto& live : idle) co_await retire(live);
        // Stopping suspended this coroutine, so other turns may have been charged or held
        // meanwhile.
        record = readRecord();
        heldLines();
    }
    const SpendLimits limits = m_limits();
    std::optional<double> capsRoom;
    if (auto caps = capsLeft(record)) capsRoom = *caps - others(talk);
    std::optional<double> talkRoom;
    if (limits.sessionUSD) talkRoom = *limits.sessionUSD - record.talkSpent(talk.rawValue());
    // The tighter limit decides: 5 left under the caps with 3 promised gives 2, and a session cap
    // of 4 with 1.50 spent gives 2.50, so the room is 2.
    std::optional<double> room = capsRoom;
    if (talkRoom) room = room ? std::min(*room, *talkRoom) : *talkRoom;
    if (!room) co_return std::nullopt;
    if (*room < kCent) {
        // Allows one start with a brake of kCent so that a resumed session can report its real
        // total. settledSinceTotal keeps this from being repeated.
        if (settling && !record.settledSinceTotal(talk.rawValue())) {
            m_settled[talk] = true;
            room = kCent;
        } else {
            // Names the limit that ran out, the day cap before the month cap, and the session cap
            // if neither is set or short.
            const auto spent = spentOn(record, m_now());
            if (capsRoom && *capsRoom < kCent && limits.dayUSD)
                refuse(HostRefusal::noRoom(spent.day, *limits.dayUSD));
            if (capsRoom && *capsRoom < kCent && limits.monthUSD)
                refuse(HostRefusal::noRoom(spent.month, *limits.monthUSD));
            refuse(HostRefusal::sessionCap(record.talkSpent(talk.rawValue()), limits.sessionUSD.value_or(0)));
        }
    }
    // Set before returning, so another talk that asks while this process is starting finds the
    // money taken. launch clears it, or sendOnStrand if the send ends earlier.
    m_reserved[talk] = *room;
    co_return room;
}

// The lower of the spec's own brake and the room wins, but not below kCent: a brake of 5 with a
// room of 2 becomes 2. With neither, the spec stays without a brake.
SessionSpec SessionHost::braked(SessionSpec spec, std::optional<double> room) {
    std::optional<double> brake = spec.brake.maxCostUSD;
    if (!brake && !room) return spec;
    double amount = brake && room ? std::min(*brake, *room) : brake ? *brake : *room;
    spec.brake.maxCostUSD = std::max(amount, kCent);
    return spec;
}

// Both windows reach back from now, 3600 and 86400 seconds, rather than starting with the hour or
// day. The start about to happen is not yet recorded, so with a limit of 10 the tenth passes and
// the eleventh is refused.
void SessionHost::checkStarts(const RecordTally& record) {
    const SpendLimits limits = m_limits();
    const auto now = m_now();
    if (limits.startsPerHour && record.launches(now - std::chrono::seconds(3600)) >= *limits.startsPerHour)
        refuse(HostRefusal::startsPerHour(*limits.startsPerHour));
    if (limits.startsPerDay && record.launches(now - std::chrono::seconds(86400)) >= *limits.startsPerDay)
        refuse(HostRefusal::startsPerDay(*limits.startsPerDay));
}

}  // namespace velmor
