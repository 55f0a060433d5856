/*
 * Starts the helper through the launcher, pairs with it over a socket and then carries requests,
 * replies and pushes. The link's state belongs to the main thread: the accept, pairing, send and
 * read threads work on the objects handed to them and post their results back through the poster.
 * Each helper start gets a new secret and a generation number, and results of an earlier
 * generation or channel are recognised and dropped. A lost link leads to another start until too
 * many fall within the window; then the link stays failed until start() is called.
 */
#include "Velmor/link/VelmorHelperLink.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/QtClock.h"
#include "Velmor/link/MainThreadPoster.h"
#include "platform/places/Places.h"
#include "shared/cards/CardAnswerWire.h"
#include "shared/files/ProgramPlaces.h"
#include "shared/link/SocketListener.h"

namespace velmor {

namespace {

constexpr const char* kNoHelperNow = "the app is starting no helper now";
constexpr const char* kNoHelperInside = "this copy of Velmor has no helper program inside it";

bool isExecutableFile(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// Signals through a descriptor and not a pid number, so a process that later got the same number
// cannot be hit.
bool pidfdSignal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

}  // namespace

// The launch secret the next handshakes must prove and the count of handshakes under way, shared
// with the accepting and pairing threads. The lock is never held across a socket call.
struct VelmorHelperLink::SecretBox {
    std::mutex lock;
    // The secret with the generation it was made for. Empty while no helper is wanted, and
    // pairOne() then refuses whoever connects.
    std::optional<std::pair<LaunchSecret, std::int64_t>> value;
    // Raised by acceptLoop() before the pairing thread begins and lowered by pairOne() as its last
    // step.
    int proving = 0;
};

VelmorHelperLink::Deps VelmorHelperLink::Deps::forApp(std::shared_ptr<HelperLauncher> launcher,
                                                      Clock* timers) {
    Deps setup;
    setup.timers = timers;
    Places places = Places::forCurrentUser();
    setup.socketPath = places.helperSocket();
    // Beside Velmor only: a package unpacked under another root pairs with its own helper.
    if (std::string folder = ownFolder(); !folder.empty() && isExecutableFile(folder + "/velmor-helper"))
        setup.helperPath = folder + "/velmor-helper";
    setup.launcher = std::move(launcher);
    setup.prepareSocketFolder = [places] { return places.ensure(places.runtimeDir()); };
    setup.signalHelper = pidfdSignal;
    return setup;
}

VelmorHelperLink::VelmorHelperLink(Deps deps, QObject* parent)
    : QObject(parent),
      m_setup(std::move(deps)),
      m_poster(std::make_shared<MainThreadPoster>(this)),
      m_current(std::make_shared<SecretBox>()) {
    // The only way the link starts its helper; a link without one is a wiring mistake.
    if (!m_setup.launcher) throw std::invalid_argument("VelmorHelperLink needs a launcher");
    if (!m_setup.now) m_setup.now = [] { return std::chrono::steady_clock::now(); };
    if (!m_setup.timers) {
        m_ownTimers = std::make_unique<QtClock>();
        m_setup.timers = m_ownTimers.get();
    }
    if (!m_setup.log) m_setup.log = [](const std::string& line) { appendAppLog(line); };
    if (!m_setup.signalHelper) m_setup.signalHelper = pidfdSignal;
    if (!m_setup.openListener) {
        m_setup.openListener = [](const std::string& path) -> WireResult<std::shared_ptr<HelperListener>> {
            auto listener = SocketListener::open(path);
            if (!listener) return listener.failure();
            return std::shared_ptr<HelperListener>(*listener);
        };
    }
}

VelmorHelperLink::~VelmorHelperLink() {
    *m_alive = false;
    // From here on, work posted by the detached threads is dropped. They hold a plain pointer to
    // this link and use it only inside posted work, so this must come before the members go away.
    m_poster->disconnect();
    stop();
}

void VelmorHelperLink::later(double seconds, std::function<void()> work) {
    // The timers may outlive the link, so the callback holds only a weak reference to the flag and
    // does nothing once the link is gone or being destroyed.
    std::weak_ptr<bool> alive = m_alive;
    m_setup.timers->callAfter(seconds, [alive, work = std::move(work)] {
        if (auto a = alive.lock(); a && *a) work();
    });
}

void VelmorHelperLink::log(const std::string& line) const {
    m_setup.log("Helper link: " + line);
}

void VelmorHelperLink::setState(HelperLinkState state) {
    // An equal state is not announced again. Paired with another pid counts as a change, since the
    // comparison covers the pid and the reason too.
    if (m_state == state) return;
    m_state = std::move(state);
    emit stateChanged();
}

void VelmorHelperLink::setCards(std::vector<CardFacts> cards) {
    m_cards = std::move(cards);
    emit cardsChanged();
}

// ---- Listening, launching and pairing ----

void VelmorHelperLink::start() {
    if (m_state.kind == HelperLinkState::Kind::Paired || m_state.kind == HelperLinkState::Kind::Starting)
        return;
    // A start from Off or Failed gets the full allowance again; only restarts made by the link
    // itself add up against the limit.
    m_starts.clear();
    if (!m_setup.launcher->takes("helper")) {
        fail("the installed helper script cannot start the helper yet: update the helper");
        return;
    }
    if (!m_setup.helperPath) {
        fail(kNoHelperInside);
        return;
    }
    // The listener survives relaunches and fail(), so a start after a failure reuses the open
    // socket. Only stop() and listenerEnded() let it go.
    if (!m_listener) {
        if (Status opened = openListener(); !opened) {
            fail("the helper's socket did not open: " + opened.message());
            return;
        }
    }
    launch();
}

Status VelmorHelperLink::openListener() {
    if (m_setup.prepareSocketFolder) {
        if (Status ready = m_setup.prepareSocketFolder(); !ready) return ready;
    }
    auto listener = m_setup.openListener(m_setup.socketPath);
    if (!listener) return Status::io(listener.failure().description());
    m_listener = *listener;
    // The thread shares ownership of the listener and the box, so it can finish its last accept
    // after the link has let go of both.
    std::thread(acceptLoop, m_listener, m_current, m_poster, this).detach();
    return Status::ok();
}

void VelmorHelperLink::launch() {
    auto now = m_setup.now();
    // Starts older than the window are forgotten first. With 3 starts in 5 minutes, as the message
    // puts it, starts at 0, 100 and 200 s make one at 250 s fail, while at 300 s the first has
    // aged out and a new one is allowed.
    while (!m_starts.empty() &&
           std::chrono::duration<double>(now - m_starts.front()).count() >= kStartWindowSeconds)
        m_starts.pop_front();
    if (static_cast<int>(m_starts.size()) >= kMaxStarts) {
        fail("the helper did not stay up: 3 starts in 5 minutes");
        return;
    }
    if (!m_setup.helperPath) {
        fail(kNoHelperInside);
        return;
    }
    m_starts.push_back(now);
    m_startedPid.reset();
    m_startedAt = now;
    // Makes the timers, runner endings and handshakes of the previous start stale: each compares
    // the number it captured with this one.
    const std::int64_t generation = ++m_generation;
    LaunchSecret secret = LaunchSecret::generate();
    {
        // The new secret must be in place before the runner starts, or a helper that connects
        // quickly would be refused or measured against the old one.
        std::lock_guard guard(m_current->lock);
        m_current->value.emplace(secret, generation);
    }
    dropChannel();
    setState(HelperLinkState::starting());
    log("starting the helper (start " + std::to_string(m_starts.size()) + ")");
    if (runnerStart(*m_setup.helperPath, secret, generation)) {
        awaitPairing(generation);
    } else {
        fail("the helper script is not installed or could not be started");
    }
}

// Waits one pairing period at a time. A helper known to be running gets further periods under the
// same generation until the longer limit is reached; otherwise launch() makes a fresh start, which
// counts against the limit.
void VelmorHelperLink::awaitPairing(std::int64_t generation) {
    later(m_setup.pairWait, [this, generation] {
        if (m_generation != generation || m_state.kind != HelperLinkState::Kind::Starting) return;
        const double waited = std::chrono::duration<double>(m_setup.now() - m_startedAt).count();
        // Another start now would spend one of the few while this one waits its turn for the lock.
        if (m_startedPid && waited < kStillStartingSeconds &&
            (::kill(static_cast<pid_t>(*m_startedPid), 0) == 0 || errno == EPERM)) {
            log("the helper (pid " + std::to_string(*m_startedPid) + ") has not paired yet and still runs");
            awaitPairing(generation);
            return;
        }
        log("no helper paired in " + std::to_string(static_cast<long long>(m_setup.pairWait)) + " s");
        launch();
    });
}

bool VelmorHelperLink::runnerStart(const std::string& helperPath, const LaunchSecret& secret,
                                   std::int64_t generation) {
    // The secret is left out of the arguments, which process listings can show, and goes to the
    // runner on standard input.
    std::vector<std::string> arguments = {"helper", "start", helperPath, m_setup.socketPath};
    QPointer<VelmorHelperLink> self(this);
    return m_setup.launcher->run(
        arguments, secret.stdinLine(), [self, generation](HelperLauncher::Ending ending) {
            if (!self || self->m_generation != generation ||
                self->m_state.kind != HelperLinkState::Kind::Starting)
                return;
            // Success means only that the runner did its part. The state stays Starting until a
            // handshake arrives, and the pid is kept for awaitPairing() to test.
            if (ending.status == 0) {
                self->m_startedPid = ending.pid;
                return;
            }
            self->fail(ending.note.value_or("the helper script could not start the helper"));
        });
}

void VelmorHelperLink::fail(const std::string& reason) {
    log(reason);
    // Outstanding pairing timers now find another generation and do not launch again. With the box
    // emptied as well, a helper that connects late is refused.
    ++m_generation;
    {
        std::lock_guard guard(m_current->lock);
        m_current->value.reset();
    }
    dropChannel();
    setState(HelperLinkState::failed(reason));
}

void VelmorHelperLink::stop() {
    ++m_generation;
    {
        std::lock_guard guard(m_current->lock);
        m_current->value.reset();
    }
    // The member is cleared right away, so the end that acceptLoop() posts after close() no longer
    // matches in listenerEnded() and is not reported as a failure.
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    // The helper is told to stop rather than left to notice the link's end after its orphan wait:
    // the sender writes the request after what is queued, then shuts the channel. The wait for it
    // is what lets a quit right after this still reach the helper: a detached sender dies with the
    // process.
    if (m_channel) {
        // The id is not entered among the pending requests, so written() finds nothing for it and
        // no reply is awaited.
        HelperFrame stopFrame;
        stopFrame.kind = "request";
        stopFrame.id = m_nextID++;
        stopFrame.verb = "stop";
        m_sendQueue->push(std::move(stopFrame));
        m_sendQueue->close();
        m_sendQueue.reset();
        // Taken out of the member so that dropChannel() does not shut it while the sender is still
        // writing.
        auto channel = std::move(m_channel);
        m_channel.reset();
        // Blocks the main thread for at most the stop wait. The signal has to be sent before
        // dropChannel() below, which lets go of the process descriptor.
        if (!m_senderEnded.waitFor(std::chrono::duration<double>(m_setup.stopWait))) {
            channel->shutDown();
            const bool signalled = m_helperProcess && m_setup.signalHelper(m_helperProcess.get(), SIGTERM);
            log("the helper took no stop request in " +
                QString::number(m_setup.stopWait, 'g', 3).toStdString() + " s; " +
                (signalled ? "it was sent SIGTERM" : "it could not be signalled"));
        }
    }
    dropChannel();
    setState(HelperLinkState::off());
}

int VelmorHelperLink::provingNow() const {
    std::lock_guard guard(m_current->lock);
    return m_current->proving;
}

void VelmorHelperLink::acceptLoop(std::shared_ptr<HelperListener> listener, std::shared_ptr<SecretBox> box,
                                  std::shared_ptr<MainThreadPoster> poster, VelmorHelperLink* link) {
    HelperWire::Failure ended = HelperWire::Failure::closed();
    for (;;) {
        auto accepted = listener->accept(-1);  // close() ends the wait
        if (!accepted) {
            ended = accepted.failure();
            break;
        }
        auto channel = *accepted;
        // An accept may succeed without yielding a channel; that is no reason to end the loop.
        if (!channel) continue;
        bool admitted = false;
        {
            std::lock_guard guard(box->lock);
            // A peer that connects and stays silent holds a thread for as long as its handshake
            // lasts, so the number under way is capped and further peers are shut out at once. The
            // slot is taken here, not in the new thread, so that a burst cannot overshoot the cap.
            if (box->proving < kMaxProving) {
                ++box->proving;
                admitted = true;
            }
        }
        if (admitted)
            std::thread(pairOne, channel, box, poster, link).detach();
        else
            channel->shutDown();
    }
    std::string sentence = ended.description();
    poster->post([link, listener, sentence] { link->listenerEnded(listener, sentence); });
}

void VelmorHelperLink::pairOne(std::shared_ptr<HelperChannel> channel, std::shared_ptr<SecretBox> box,
                               std::shared_ptr<MainThreadPoster> poster, VelmorHelperLink* link) {
    std::optional<std::pair<LaunchSecret, std::int64_t>> value;
    {
        // Copied out because the handshake waits on the socket. If a new launch replaces the
        // secret meanwhile, the generation copied with it lets paired() turn the result away.
        std::lock_guard guard(box->lock);
        value = box->value;
    }
    if (value) {
        auto hello = HelperHandshake::answer(*channel, value->first);
        if (hello) {
            auto generation = value->second;
            auto proven = *hello;
            poster->post([link, channel, proven, generation] { link->paired(channel, proven, generation); });
        } else {
            channel->shutDown();
            std::string sentence = hello.failure().description();
            poster->post([link, sentence] { link->log("a link did not pair (" + sentence + ")"); });
        }
    } else {
        (void)channel->receive(1.0);
        // The peer's first frame was given up to a second to arrive, and its content plays no
        // part: the answer is a refusal with the reason.
        HelperFrame refused;
        refused.kind = "refused";
        refused.why = kNoHelperNow;
        (void)channel->send(refused);
        channel->shutDown();
    }
    std::lock_guard guard(box->lock);
    --box->proving;
}

void VelmorHelperLink::listenerEnded(const std::shared_ptr<HelperListener>& listener,
                                     const std::string& sentence) {
    // The end of a listener already closed or replaced must not fail the current one.
    if (!m_listener || m_listener != listener) return;
    m_listener->close();
    m_listener.reset();
    fail("the helper's socket stopped accepting (" + sentence + ")");
}

void VelmorHelperLink::paired(const std::shared_ptr<HelperChannel>& channel,
                              const HelperHandshake::HelperHello& hello, std::int64_t generation) {
    // Also turns away a second connection that proves the same secret: the first has already moved
    // the state to Paired.
    if (generation != m_generation || m_state.kind != HelperLinkState::Kind::Starting) {
        channel->shutDown();
        return;
    }
    dropChannel();
    m_channel = channel;
    // The link can carry requests before anyone hears it is paired: a listener may ask at once.
    m_sendQueue = std::make_shared<SendQueue>();
    // A fresh signal for this sender, so stop() cannot be satisfied by the end of an earlier one.
    m_senderEnded = OneShot<bool>();
    std::thread(sendLoop, channel, m_sendQueue, m_senderEnded, m_poster, this).detach();
    // Opened while the connection is live, so the pid is still the helper's; a kernel without
    // pidfds leaves none, and the helper is then never signalled.
    if (auto pid = channel->peerPid())
        m_helperProcess.reset(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    std::thread(readLoop, channel, m_heard, m_poster, this).detach();
    setState(HelperLinkState::paired(hello.pid));
    log("paired with the helper (pid " + std::to_string(hello.pid) + ")");
    // Both refreshes wait for the event loop, so they run after the listeners of stateChanged have
    // returned, and are cancelled if the link is destroyed first.
    QTimer::singleShot(0, this, [this] { refreshCards(); });
    QTimer::singleShot(0, this, [this] { emit workRefreshWanted(); });
}

void VelmorHelperLink::sendLoop(std::shared_ptr<HelperChannel> channel, std::shared_ptr<SendQueue> queue,
                                OneShot<bool> ended, std::shared_ptr<MainThreadPoster> poster,
                                VelmorHelperLink* link) {
    // A failed send does not end the loop; each frame with an id reports its own result. The loop
    // ends once the closed queue has run out.
    while (auto frame = queue->pop()) {
        auto sent = channel->send(*frame);
        if (frame->id) poster->post([link, id = *frame->id, sent] { link->written(id, sent); });
    }
    channel->shutDown();
    // Set last, so whoever waits on it knows that the queue was written out and the channel shut.
    ended.set(true);
}

void VelmorHelperLink::readLoop(std::shared_ptr<HelperChannel> channel, std::shared_ptr<Heard> heard,
                                std::shared_ptr<MainThreadPoster> poster, VelmorHelperLink* link) {
    for (;;) {
        auto frame = channel->receive(kReaderWait);
        if (!frame) {
            // A timeout only means the helper had nothing to say; other failures end the reader.
            if (frame.failure().kind() == HelperWire::Failure::Kind::TimedOut) continue;
            break;
        }
        heard->fetch_add(1, std::memory_order_relaxed);
        poster->post([link, channel, f = std::move(*frame)] { link->delivered(f, channel); });
    }
    // Posted after the last frame, and posts keep their order, so replies that arrived before the
    // close are delivered before the remaining requests fail.
    poster->post([link, channel] { link->dropped(channel); });
}

void VelmorHelperLink::dropped(const std::shared_ptr<HelperChannel>& channel) {
    // After stop(), fail() or a relaunch the channel no longer matches, so a deliberate close
    // never starts the helper again.
    if (!m_channel || m_channel != channel) return;
    dropChannel();
    // Checked after the drop, because the signals and replies run there may themselves have
    // stopped the link.
    if (m_state.kind == HelperLinkState::Kind::Paired) {
        log("the helper's link closed; starting it again");
        launch();
    }
}

void VelmorHelperLink::dropChannel() {
    m_helperProcess.reset();
    if (m_channel) {
        m_channel->shutDown();
        m_channel.reset();
    }
    if (m_sendQueue) {
        m_sendQueue->close();
        m_sendQueue.reset();
    }
    if (!m_cards.empty()) setCards({});
    emit linkDropped();
    // Moved out before the replies run: one of them may send a new request, which would otherwise
    // change the map being walked. As the channel is already gone, such a request fails at once.
    auto waiting = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, pending] : waiting) pending.done(HelperWire::Failure::closed());
}

// ---- Requests, replies and pushes ----

double VelmorHelperLink::requestLimit(const std::string& verb) const {
    return verbs::paceOf(verb) == verbs::Pace::Slow ? m_setup.slowRequestWait : m_setup.requestWait;
}

void VelmorHelperLink::request(const std::string& verb, std::optional<std::string> payload, Reply done) {
    // Without a link the reply runs before this function returns, so callers must be ready for
    // that.
    if (!m_channel) {
        done(HelperWire::Failure::closed());
        return;
    }
    // The counter carries on from one channel to the next, so a timer left from an earlier link
    // cannot end a new request.
    const std::int64_t id = m_nextID++;
    HelperFrame frame;
    frame.kind = "request";
    frame.id = id;
    frame.verb = verb;
    frame.payload = std::move(payload);
    m_pending[id] = Pending{verb, std::move(done), false};
    m_sendQueue->push(std::move(frame));
    // A frame that cannot even be written in time fails like an unanswered one.
    later(m_setup.requestWait, [this, id] {
        // This limit covers only the writing. Once the frame is written, the timer set in
        // written() takes over: a slow verb written after 2 s still has its whole slow wait from
        // then on.
        auto it = m_pending.find(id);
        if (it != m_pending.end() && !it->second.written) finish(id, HelperWire::Failure::timedOut());
    });
}

void VelmorHelperLink::written(std::int64_t id, const WireResult<void>& result) {
    auto it = m_pending.find(id);
    // The reply can be handled before the report of the write, as they come from different
    // threads; the request is then already finished.
    if (it == m_pending.end()) return;
    if (!result) {
        finish(id, result.failure());
        return;
    }
    it->second.written = true;
    later(requestLimit(it->second.verb), [this, id] { finish(id, HelperWire::Failure::timedOut()); });
}

void VelmorHelperLink::finish(std::int64_t id, WireResult<HelperFrame> result) {
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    Reply done = std::move(it->second.done);
    // Removed before the reply runs, so the first outcome wins: a later timeout or a repeated
    // reply finds no entry, and the reply may freely send new requests.
    m_pending.erase(it);
    done(std::move(result));
}

void VelmorHelperLink::delivered(const HelperFrame& frame, const std::shared_ptr<HelperChannel>& channel) {
    // Frames still queued from a replaced channel are ignored, or an old card list could overwrite
    // the new one.
    if (!m_channel || m_channel != channel) return;
    // A push that does not read (a kind or field this build does not know) is said, not lost unseen.
    const auto unread = [this, &frame] { log("a \"" + frame.kind + "\" push did not read and is dropped"); };
    if (frame.kind == verbs::CardsPush::kind) {
        if (auto cards = verbs::readPush<verbs::CardsPush>(frame))
            setCards(std::move(*cards));
        else
            unread();
    } else if (frame.kind == verbs::WorkPush::kind) {
        if (auto list = verbs::readPush<verbs::WorkPush>(frame))
            emit workListReceived(*list);
        else
            unread();
    } else if (frame.kind == verbs::ChatPush::kind) {
        if (auto event = verbs::readPush<verbs::ChatPush>(frame))
            emit chatEvent(*event);
        else
            unread();
    } else if (frame.kind == "reply") {
        if (frame.id) finish(*frame.id, frame);
    }
}

void VelmorHelperLink::refreshCards() {
    QPointer<VelmorHelperLink> self(this);
    call<verbs::Cards>({}, [self](CallResult<std::vector<CardFacts>> cards) {
        // When the call fails, the cards on show stay as they are.
        if (self && cards) self->setCards(std::move(cards.value()));
    });
}

void VelmorHelperLink::answer(const std::string& cardIDGiven, CardChoice choice) {
    // Copied first: setCards() below rebuilds what shows the cards, which may own the caller's string.
    const std::string cardID = cardIDGiven;
    std::vector<CardFacts> kept;
    for (const auto& card : m_cards)
        if (card.id != cardID) kept.push_back(card);
    // An unknown id removes nothing and announces no change, though the answer is still sent.
    if (kept.size() != m_cards.size()) setCards(std::move(kept));
    QPointer<VelmorHelperLink> self(this);
    CardAnswerWire given{cardID, choice};
    QTimer::singleShot(0, this, [self, given] {
        if (!self) return;
        self->call<verbs::Answer>(given, [self](CallResult<verbs::Nothing> answered) {
            if (!self) return;
            if (!answered) self->log("a card's answer did not arrive");
            // Asked for whether or not the answer arrived: the card was hidden in advance, and the
            // helper's list brings it back if it is still open there.
            self->refreshCards();
        });
    });
}

}  // namespace velmor
