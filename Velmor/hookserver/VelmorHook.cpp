/*
 * Takes hook messages from a Unix socket, turns them into jobs and runs those on this object's
 * thread, where they change the board. serverThread() accepts and numbers connections,
 * handleClient() reads and decodes a line on a reader thread, and deliver() puts the job into
 * m_handoff and posts takeHandoffs(), which runs cards ahead and passes the rest to m_order.
 * permission() and question() keep their connection open until a click, a timeout, an event or the
 * relay's end closes it. m_lock guards threads and connection counts, m_handoffLock the backlog;
 * approvals and the question have no lock and belong to this object's thread.
 */
#include "Velmor/hookserver/VelmorHook.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "Velmor/board/ApprovalWording.h"
#include "Velmor/board/BoardText.h"
#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/QtClock.h"
#include "platform/places/Places.h"
#include "shared/hook/HookWire.h"
#include "shared/json/WireJson.h"
#include "shared/link/UnixSocket.h"
#include "shared/text/SecretMask.h"

namespace velmor {

namespace {

using Json = nlohmann::json;
using namespace std::chrono;

constexpr std::size_t kMaxMessageBytes = 1048576;

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string first8(const std::string& s) {
    return s.substr(0, 8);
}

}  // namespace

// The initialisers read m_options, not the moved-from parameter. A QtClock is made only when the
// options bring no timers; m_timers then refers to it, so m_ownTimers has to be initialised first.
VelmorHook::VelmorHook(VelmorBoard& board, Options options, QObject* parent)
    : QObject(parent),
      m_board(board),
      m_options(std::move(options)),
      m_ownTimers(m_options.timers ? nullptr : std::make_unique<QtClock>()),
      m_timers(m_options.timers ? *m_options.timers : *m_ownTimers),
      m_order(m_options.gap) {}

VelmorHook::~VelmorHook() {
    *m_alive = false;
    stop();
}

// A timer may outlive this object, so the callback holds only a weak pointer to m_alive and also
// tests the flag that the destructor clears before stop(). The callbacks are not cancelled when
// their reason is gone: each one passed in here has to check for itself whether its request is
// still open.
void VelmorHook::later(milliseconds delay, std::function<void()> work) {
    std::weak_ptr<bool> alive = m_alive;
    m_timers.callAfter(duration<double>(delay).count(), [alive, work = std::move(work)] {
        if (auto a = alive.lock(); a && *a) work();
    });
}

void startHookServer(VelmorHook& hook) {
    // The socket lives in the private runtime folder; the server replaces a stale file only there.
    Places places = Places::forCurrentUser();
    if (Status st = places.ensure(places.runtimeDir()); !st) {
        appendAppLog("Hook: the runtime folder is not private (" + st.message() + "); not listening");
        return;
    }
    hook.start();
}

// A joinable thread means the server was started and not joined yet, so a second call changes
// nothing.
void VelmorHook::start() {
    if (m_serverThread.joinable()) return;
    m_serverThread = std::thread([this] { serverThread(); });
}

void VelmorHook::stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under m_lock, so a thread that has just tested its wait condition and is about to
        // sleep cannot miss the notifications below.
        m_stopping = true;
        // Wakes a blocked accept(); the descriptor itself is closed after the thread is gone.
        if (m_listener) m_listener->shutDown();
        // A relay that sends nothing would hold its reader until the read deadline.
        for (int fd : m_reading) ::shutdown(fd, SHUT_RD);
    }
    m_changed.notify_all();
    m_readable.notify_all();
    // The server thread is joined before the readers because it is the one that adds to m_readers;
    // after this the vector no longer changes and can be walked without the lock.
    if (m_serverThread.joinable()) m_serverThread.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_listener) m_listener->close();
    }
    for (std::thread& t : m_readers)
        if (t.joinable()) t.join();
    m_readers.clear();
    waitForReaders();
    for (auto& [id, conn] : m_approvalConns) conn->close();
    m_approvalConns.clear();
    if (m_questionConn) m_questionConn->close();
    m_questionConn.reset();
}

void VelmorHook::quit() {
    // The socket file goes first, so a relay that starts now does not connect to a server on its
    // way out. stop() comes before takeAll(), because a reader still running could push another
    // item after the backlog was emptied.
    removeSocketIfOurs();
    stop();
    std::vector<HookOrder::Handed> left;
    {
        std::lock_guard<std::mutex> lock(m_handoffLock);
        left = m_handoff.takeAll();
    }
    std::vector<HookOrder::Job> jobs = m_order.takeForQuit(std::move(left));
    // Nobody will see the island or a page again: only the board's own records (the session log)
    // still need these events.
    const bool wasBlocked = m_board.blockSignals(true);
    // takeForQuit() leaves out empty jobs, so each can be called unchecked. Cards are handed over
    // with runsAtQuit false and are not among them.
    for (HookOrder::Job& job : jobs) job();
    m_board.blockSignals(wasBlocked);
}

void VelmorHook::waitForReaders() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_connectionCount == 0; });
}

bool VelmorHook::listening() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_listening;
}

// True when the whole time passed, false as soon as the server is stopping, so callers leave their
// loop on false.
bool VelmorHook::waitOrStop(milliseconds d) {
    std::unique_lock<std::mutex> lock(m_lock);
    return !m_changed.wait_for(lock, d, [this] { return m_stopping; });
}

void VelmorHook::removeSocketIfOurs() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Another copy may have taken the path over after our accept loop died.
    if (m_listening && m_listener) m_listener->removeSocketFile();
}

void VelmorHook::serverThread() {
    const std::string& path = m_options.socketPath;
    if (!UnixSocket::address(path)) {
        appendAppLog("Hook: socket path too long (" + std::to_string(path.size()) + " bytes)");
        return;
    }
    bool logged = false;
    // Polls until nobody answers on the path any more, then takes it over. The log line is written
    // once, not on each probe.
    while (UnixSocket::answers(path)) {
        if (!logged) {
            appendAppLog("Hook: another Velmor is listening on " + path +
                         "; this one shows no sessions for now");
            logged = true;
        }
        if (!waitOrStop(m_options.probeInterval)) return;
    }
    auto opened = UnixListener::open(path, UnixListener::Options{m_options.backlog, false});
    if (!opened) {
        // Copied at once, since building the log line may change errno.
        const int err = errno;
        if (opened.status().message().rfind("bind ", 0) == 0)
            appendAppLog("Hook: bind failed (" + std::to_string(err) + ")");
        else
            appendAppLog("Hook: could not listen (" + opened.status().message() + ")");
        return;
    }
    // The accept loop uses this plain pointer without m_lock: accept() blocks, and holding the
    // lock across it would keep stop() from ever getting in to wake it.
    UnixListener* listener = opened->get();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A stop() that ran during the open found no m_listener to shut down. Without this check
        // the loop would block in accept() and stop() would hang in its join.
        if (m_stopping) return;
        m_listener = std::move(*opened);
        m_listening = true;
    }
    appendAppLog("Hook: listening on " + path);

    while (true) {
        auto accepted = listener->accept();
        if (accepted.refusedPeer) {
            ++m_stats.refusedPeer;
            continue;
        }
        if (!accepted.fd) {
            // A stop makes accept() fail too, so m_stopping is looked at before the error. An
            // interrupted or aborted accept is retried at once and a dead descriptor ends the
            // loop; other errors, such as running out of descriptors, get a pause of 100 ms so
            // that the loop does not spin.
            int err = accepted.error;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stopping) return;
            }
            if (err == EINTR || err == ECONNABORTED) continue;
            if (err == EBADF || err == EINVAL || err == ENOTSOCK) return;
            if (!waitOrStop(milliseconds(100))) return;
            continue;
        }
        // The read deadline and the waits of permission() and question() count from here, so time
        // spent in the queue for a reader is part of them.
        const Clock::time_point acceptedAt = Clock::now();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Both limits are checked before a number is given out, so a refused connection leaves
            // no hole in the accept order. m_connectionCount covers a connection until
            // handleClient() is done with it, the count per process only until its line has been
            // read.
            if (m_connectionCount >= m_options.maxReaders) {
                ++m_stats.refusedBusy;
                continue;  // the connection closes with `accepted`
            }
            int& mine = m_peerConnections[accepted.peer];
            if (mine >= m_options.maxReadersPerPeer) {
                ++m_stats.refusedCrowding;
                continue;
            }
            ++mine;
            ++m_connectionCount;
        }
        // Replies go out with MSG_NOSIGNAL, so a relay that went away gives an error, not a signal.
        const std::uint64_t seq = m_accepted++;
        ++m_stats.accepted;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_toRead.push_back(Accepted{std::move(accepted.fd), seq, acceptedAt, accepted.peer});
            // Threads are added only when the idle ones cannot cover the queue: with one idle
            // reader and two connections queued, 1 < 2 starts another, while two idle readers and
            // one connection start none. Readers stay for reuse until stop().
            if (m_freeReaders < int(m_toRead.size()) && int(m_readers.size()) < m_options.maxReaders)
                m_readers.emplace_back([this] { readerThread(); });
        }
        m_readable.notify_one();
    }
}

void VelmorHook::readerThread() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (true) {
        // Counts the threads inside the wait. It changes only with m_lock held, so serverThread()
        // compares it with the queue at a consistent moment.
        ++m_freeReaders;
        m_readable.wait(lock, [this] { return !m_toRead.empty() || m_stopping; });
        --m_freeReaders;
        if (m_toRead.empty()) return;  // stopping, and nothing left to read
        Accepted next = std::move(m_toRead.front());
        m_toRead.pop_front();
        // stop() has already walked m_reading and did not see this descriptor, which was still
        // queued. Shutting its read side here keeps recv() from waiting out the deadline.
        if (m_stopping) ::shutdown(next.fd.get(), SHUT_RD);
        m_reading.insert(next.fd.get());
        lock.unlock();
        handleClient(std::move(next.fd), next.seq, next.at, next.peer);
        lock.lock();
    }
}

// Reads one line, decodes it and hands over one item for the number, whatever the outcome. The
// descriptor is either closed here or passes to a WaitingConnection that the card's job owns.
void VelmorHook::handleClient(UniqueFd fd, std::uint64_t seq, Clock::time_point acceptedAt, pid_t peer) {
    const Clock::time_point deadline = acceptedAt + m_options.readDeadline;
    std::string message;
    // What came after the line: a relay whose session ended before it sent says so right behind
    // its request, in the same read.
    std::string afterLine;
    char buf[4096];
    bool tooLong = false;
    while (Clock::now() < deadline) {
        auto left = duration_cast<microseconds>(deadline - Clock::now());
        // A zero SO_RCVTIMEO means no timeout at all, and the clock may have passed the deadline
        // since the loop test, so the value is raised to at least 50 ms. With 1.5 s left the
        // timeval becomes 1 s and 500000 us. A read can thus end slightly after the deadline.
        if (left < milliseconds(50)) left = milliseconds(50);
        timeval tv{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // The end of the stream, a timeout or an error stops reading but keeps what has come: a
        // line without its newline is still tried below.
        if (n <= 0) break;
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', std::size_t(n)));
        // The newline itself goes into neither string. A read of "ab\ncd" has nl at offset 2, so
        // message gets "ab" and afterLine the 5 - 3 = 2 bytes "cd".
        message.append(buf, nl ? std::size_t(nl - buf) : std::size_t(n));
        if (nl) afterLine.assign(nl + 1, std::size_t(buf + n - (nl + 1)));
        // Exactly kMaxMessageBytes still pass. The test comes before the newline test, so a line
        // that ends in the chunk that makes it too long is refused as well.
        if (message.size() > kMaxMessageBytes) {
            tooLong = true;
            break;
        }
        if (nl) break;
    }
    {
        // From here the descriptor may be closed or handed over: stop() must not touch it. Nor does
        // it count against its process any more, which may send again the moment it sees the close.
        std::lock_guard<std::mutex> lock(m_lock);
        m_reading.erase(fd.get());
        if (auto mine = m_peerConnections.find(peer); mine != m_peerConnections.end() && --mine->second <= 0)
            m_peerConnections.erase(mine);
    }

    // The line is decoded here, once; everything after reads the typed event.
    std::optional<HookEvent> parsed;
    if (!message.empty() && !tooLong) {
        if (Result<HookEvent> read = HookEvent::parseLine(message)) parsed = std::move(*read);
    }
    using Kind = HookBacklog::Kind;
    if (!parsed) {
        ++m_stats.badMessages;
        fd.reset();
        // An empty job still carries the number, so the jobs after an unreadable message do not
        // wait a gap for it.
        deliver(HookBacklog::Item{.handed = {seq, nullptr, true, {}}, .kind = Kind::Nothing});
    } else {
        if (!parsed->faults.empty()) {
            ++m_stats.faultyMessages;
            std::string faults;
            for (const std::string& f : parsed->faults) faults += (faults.empty() ? "" : " ") + f;
            const std::string event = parsed->name == HookEvent::Name::Other
                                          ? std::string("an unknown event")
                                          : "the " + std::string(HookEvent::text(parsed->name)) + " event";
            appendAppLog("Hook: a line of " + event + " read in part: " + faults);
        }
        // Session, name and the ask flag are taken out before *parsed is moved into the shared
        // event, after which it must not be read.
        std::string session = parsed->sessionKey();
        const HookEvent::Name name = parsed->name;
        if (parsed->askUserQuestion || parsed->name == HookEvent::Name::PermissionRequest) {
            const bool ask = parsed->askUserQuestion;
            // std::function needs captures that can be copied, so the event and the connection,
            // which owns its descriptor alone, are held by shared pointers.
            auto shared = std::make_shared<HookEvent>(std::move(*parsed));
            // Owned from here on, so a job that never runs still closes the connection.
            auto conn = std::make_shared<WaitingConnection>(std::move(fd), std::move(afterLine));
            HookOrder::Job job = [this, conn, shared, ask, acceptedAt, peer] {
                if (ask)
                    question(conn, *shared, acceptedAt);
                else
                    permission(conn, *shared, acceptedAt, peer);
            };
            deliver(HookBacklog::Item{.handed = {seq, std::move(job), false, std::move(session)},
                                      .kind = Kind::Card,
                                      .name = name,
                                      .bytes = message.size()});
        } else {
            // Closed before the event is queued: a plain event gets no reply, and its descriptor
            // need not stay open while the job waits for its turn.
            fd.reset();
            auto shared = std::make_shared<HookEvent>(std::move(*parsed));
            deliver(HookBacklog::Item{
                .handed = {seq, [this, shared] { event(*shared); }, true, std::move(session)},
                .kind = Kind::Plain,
                .name = name,
                .bytes = message.size()});
        }
    }
    // Notified under the lock: once stop() sees the count at zero this thread touches nothing more.
    std::lock_guard<std::mutex> lock(m_lock);
    --m_connectionCount;
    m_changed.notify_all();
}

void VelmorHook::deliver(HookBacklog::Item item) {
    // Handed over before the reader is counted out, so stop() cannot let the object go while this
    // is on its way; a pending call dies with the object.
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_handoffLock);
        // One push can drop many older events, so the growth of the running total is counted: from
        // 10 to 14 adds 4 to folded.
        const std::uint64_t dropped = m_handoff.droppedTotal();
        m_handoff.push(std::move(item));
        m_stats.folded += m_handoff.droppedTotal() - dropped;
        // At most one posted call from here is pending. The flag is read and set under
        // m_handoffLock, and takeHandoffs() clears it under the same lock once nothing is ready,
        // so an item pushed afterwards posts a new call.
        if (!m_handoffPosted) post = m_handoffPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { takeHandoffs(); }, Qt::QueuedConnection);
}

void VelmorHook::takeHandoffs() {
    // A bounded batch per turn of the event loop, so that a quit or a click is seen within a few
    // milliseconds however long the backlog is. Cards are taken whole each turn.
    constexpr std::size_t kBatch = 256;
    std::vector<HookBacklog::CardGroup> cards;
    std::vector<HookOrder::Handed> batch;
    std::uint64_t dropped = 0;
    bool more = false;
    std::optional<std::uint64_t> waitingCard;
    {
        std::lock_guard<std::mutex> lock(m_handoffLock);
        // Cards are taken before the plain batch. The other way round, a card's own earlier events
        // could sit in the batch, which is delivered only after the cards have run, and the card
        // would overtake them. The jobs themselves run with the lock released, so readers can go
        // on handing over.
        cards = m_handoff.takeCards();
        batch = m_handoff.takePlain(kBatch);
        dropped = m_handoff.takeDropped();
        more = m_handoff.ready();
        m_handoffPosted = more;
        waitingCard = m_handoff.waitingCard();
    }
    if (more)
        QMetaObject::invokeMethod(
            this, [this] { takeHandoffs(); }, Qt::QueuedConnection);
    for (HookBacklog::CardGroup& group : cards) {
        // The session's own earlier events first, wherever they wait, so its state never steps back.
        std::vector<HookOrder::Handed> before = m_order.takeBefore(group.card.seq, group.card.session);
        for (HookOrder::Handed& h : group.before) before.push_back(std::move(h));
        std::sort(before.begin(), before.end(),
                  [](const HookOrder::Handed& a, const HookOrder::Handed& b) { return a.seq < b.seq; });
        for (HookOrder::Handed& h : before)
            if (h.job) h.job();
        group.card.job();
    }
    if (!batch.empty()) m_order.deliver(std::move(batch));
    if (dropped) noteDropped(dropped);
    if (waitingCard && !m_cardGapArmed) {
        // A number below the card is still being read: the card waits for it one gap at most.
        m_cardGapArmed = true;
        const std::uint64_t seq = *waitingCard;
        // The flag allows one such timer at a time. The closing takeHandoffs() takes the released
        // card and arms the timer again if another card is still waiting by then.
        later(m_options.gap, [this, seq] {
            m_cardGapArmed = false;
            {
                std::lock_guard<std::mutex> lock(m_handoffLock);
                m_handoff.releaseCardsUpTo(seq);
            }
            takeHandoffs();
        });
    }
}

// Gathers drops into one log line per period: 300 dropped now and 200 shortly after are logged
// together as 500. The first drop arms the timer and later ones only add to the count.
void VelmorHook::noteDropped(std::uint64_t n) {
    m_droppedUnlogged += n;
    if (m_dropLogArmed) return;
    m_dropLogArmed = true;
    later(m_options.dropLogPeriod, [this] {
        m_dropLogArmed = false;
        const std::uint64_t count = std::exchange(m_droppedUnlogged, 0);
        appendAppLog("Hook: behind on events, " + std::to_string(count) + " dropped in " +
                     std::to_string(duration_cast<seconds>(m_options.dropLogPeriod).count()) +
                     " s (each session's newest kept)");
    });
}

// What is left of a wait that began at the accept: 3 s after it, a wait of 10 s has 7 s to go. A
// wait already used up gives zero, not a negative delay.
milliseconds VelmorHook::remaining(Clock::time_point accepted, milliseconds wait) {
    auto left = duration_cast<milliseconds>(accepted + wait - Clock::now());
    return left < milliseconds(0) ? milliseconds(0) : left;
}

// The parser's objects keep their keys sorted, so {"b":1,"a":2} and {"a":2,"b":1} give the same
// key and a later event can be matched whatever order it was sent in. Invalid UTF-8 is replaced,
// as dump() would otherwise throw. Anything but a non-empty object gives an empty key.
std::string VelmorHook::inputKey(const Json& input) {
    if (!input.is_object() || input.empty()) return "";
    return input.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string VelmorHook::folder(const HookEvent& event) {
    std::string last = BoardText::lastPathComponent(event.cwd);
    return last.empty() ? "Session" : last;
}

// Queues the request and sets up its ways to end: a click through decide(), the relay's end
// through watch(), and the timer. Each goes through removeApproval() by id. Closing the connection
// without a reply leaves the question to the session's terminal.
void VelmorHook::permission(std::shared_ptr<WaitingConnection> conn, const HookEvent& event,
                            Clock::time_point accepted, pid_t peer) {
    ++m_stats.permissionsSeen;
    const std::string tool = event.tool.empty() ? "Tool" : event.tool;
    if (event.fromRunner() || tool == HookWire::kAskUserQuestionTool) {
        conn->close();
        return;
    }
    QueuedApproval entry;
    entry.id = newId();
    entry.fd = conn->fd();
    entry.sessionId = event.sessionKey();
    std::optional<ClaudeHost> host = m_board.hostCarried(event);
    entry.folder = folder(event);
    entry.tool = tool;
    entry.detail = ApprovalWording::detail(tool, event.toolInput);
    entry.inputKey = inputKey(event.toolInput);
    entry.host = host;
    // An entry without a rule is also what makes decide() refuse an Always click, so leaving it
    // empty is enough to withhold the lasting yes.
    if (!ApprovalWording::commandMarked(event.toolInput))
        entry.always = ApprovalWording::alwaysRule(event.permissionSuggestions);

    entry.peer = peer;
    // Counts only requests still queued; one that has ended frees its place for the process at
    // once.
    const auto fromPeer = std::count_if(m_approvals.entries().begin(), m_approvals.entries().end(),
                                        [&](const QueuedApproval& queued) { return queued.peer == peer; });
    if (std::size_t(fromPeer) >= m_options.maxQueuedPerPeer) {
        appendAppLog("Hook: one process already has " + std::to_string(fromPeer) + " requests waiting, " +
                     tool + " asked in the terminal");
        conn->close();
        return;
    }
    if (m_approvals.size() >= m_options.maxQueued) {
        appendAppLog("Hook: " + std::to_string(m_options.maxQueued) + " requests already waiting, " + tool +
                     " asked in the terminal");
        conn->close();
        // Claude Code asks in its terminal now; the island says so beside the cards it shows.
        m_board.askedInTerminal(entry.sessionId, &event);
        showHead();
        return;
    }
    // Copied before the entry is moved into the queue, because the callbacks below need both.
    const std::string id = entry.id;
    const std::string session = entry.sessionId;
    m_approvals.append(std::move(entry));
    ++m_stats.queued;
    appendAppLog("Hook: PermissionRequest " + tool + " (" + first8(session) + ")");
    m_board.waiting(true, session, &event);
    conn->watch([this, id, host, session](WaitingConnection::End end) {
        // A click or the timeout may have removed the request before the relay's end is noticed;
        // then there is nothing left to do.
        if (!m_approvals.contains(id)) return;
        relayEnded(end, session, [&](const std::optional<std::string>& note) {
            // relayEnded() passes no note when the connection simply closed. That is taken as an
            // answer given at the session's own host, and the note says so.
            removeApproval(id, std::nullopt, note ? note : handledNote(host));
        });
    });
    m_approvalConns[id] = conn;
    const std::string where = host ? host->name : "the terminal";
    later(remaining(accepted, m_options.permissionWait), [this, id, where, session] {
        if (!m_approvals.contains(id)) return;
        removeApproval(id, std::nullopt, "Still waiting in " + where + ".");
        // Comes after removeApproval(), which may clear the session's waiting state. The count of
        // sessions asking in the terminal can change here, so the card is shown once more.
        m_board.askedInTerminal(session, nullptr);
        showHead();
    });
    showHead();
}

void VelmorHook::question(std::shared_ptr<WaitingConnection> conn, const HookEvent& event,
                          Clock::time_point accepted) {
    ++m_stats.questionsSeen;
    if (event.fromRunner()) {
        conn->close();
        return;
    }
    std::optional<AskQuestion> ask = AskQuestion::parse(event.toolInput);
    if (!ask) {
        conn->close();
        return;
    }
    // Only one question is open at a time: a new one closes the earlier one without an answer.
    if (m_questionConn) closeQuestion(std::nullopt);
    const std::string session = event.sessionKey();
    const std::string id = newId();
    m_questionConn = conn;
    m_questionId = id;
    m_questionSession = session;
    ++m_stats.questionsOpened;
    conn->watch([this, id, session](WaitingConnection::End end) {
        // The id tells this question from a later one that has taken its place, so an old callback
        // or timer cannot close the new question.
        if (m_questionId != id) return;
        relayEnded(end, session, [&](const std::optional<std::string>& note) {
            closeQuestion(std::nullopt);
            if (note) m_board.showNote(*note);
        });
    });
    later(remaining(accepted, m_options.questionWait), [this, id, session] {
        if (m_questionId != id) return;
        closeQuestion(std::nullopt);
        m_board.showNote(kAskingInTerminal);
        m_board.askedInTerminal(session, nullptr);
        showHead();
    });
    appendAppLog("Hook: question with " + std::to_string(ask->questions.size()) + " part(s) (" +
                 first8(session) + ")");
    m_board.waiting(true, session, &event);
    m_board.setQuestion(BoardQuestion{session, folder(event), m_board.hostCarried(event), *ask});
}

// Runs for plain events. It first settles the requests and the question this event shows to be
// over, then records it, and last puts back the waiting state of a session that still has
// something open.
void VelmorHook::event(const HookEvent& event) {
    using Name = HookEvent::Name;
    if (event.fromRunner()) {
        ++m_stats.dropped;
        return;
    }
    const std::string session = event.sessionKey();
    const std::string key = inputKey(event.toolInput);
    // The session may have been answered outside the card. The event's name, session, tool and
    // input key decide which queued requests that settles.
    for (const QueuedApproval& e : m_approvals.resolved(event.name, session, event.tool, key))
        removeApproval(e.id, std::nullopt, handledNote(e.host));
    const bool turnOver = event.name == Name::Stop || event.name == Name::StopFailure ||
                          event.name == Name::UserPromptSubmit || event.name == Name::SessionEnd;
    // Closed before record(), so that the waiting(false) it may send does not come after the state
    // the event itself sets.
    if (turnOver && m_questionConn && m_questionSession == session) closeQuestion(std::nullopt);
    m_board.record(event);
    ++m_stats.recorded;
    if (m_approvals.hasEntries(session) || (m_questionConn && m_questionSession == session))
        m_board.waiting(true, session, nullptr);
    // A session that asked in its terminal and has moved on leaves the card's count.
    if (m_board.approval() && m_board.approval()->inTerminal != m_board.askingInTerminal()) showHead();
    if (m_observer) m_observer(event);
}

// The common way out for a queued request, whoever ends it; an id that is already gone does
// nothing. The connection leaves m_approvalConns before it is closed or answered. The session
// stops waiting only when it has no other request and no open question: with two requests queued,
// ending the first keeps it waiting.
void VelmorHook::removeApproval(const std::string& id, const std::optional<std::string>& answer,
                                const std::optional<std::string>& note) {
    std::optional<QueuedApproval> entry = m_approvals.remove(id);
    if (!entry) return;
    ++m_stats.requestsEnded;
    auto it = m_approvalConns.find(id);
    std::shared_ptr<WaitingConnection> conn;
    if (it != m_approvalConns.end()) {
        conn = std::move(it->second);
        m_approvalConns.erase(it);
    }
    if (conn) {
        if (answer)
            conn->replyThenClose(*answer);
        else
            conn->close();
    }
    if (!m_approvals.hasEntries(entry->sessionId) &&
        !(m_questionConn && m_questionSession == entry->sessionId))
        m_board.waiting(false, entry->sessionId, nullptr);
    if (note) m_board.showNote(*note);
    showHead();
}

void VelmorHook::closeQuestion(const std::optional<std::string>& answer) {
    // The members are emptied before the board is told, so code reached from there sees no
    // question open. With none open the call still clears the board but counts nothing and closes
    // nothing.
    std::shared_ptr<WaitingConnection> conn = std::move(m_questionConn);
    std::string session = std::move(m_questionSession);
    m_questionConn.reset();
    m_questionId.reset();
    m_questionSession.clear();
    m_board.setQuestion(std::nullopt);
    if (conn) {
        ++m_stats.questionsEnded;
        if (answer)
            conn->replyThenClose(*answer);
        else
            conn->close();
    }
    if (!session.empty() && !m_approvals.hasEntries(session)) m_board.waiting(false, session, nullptr);
}

void VelmorHook::showHead() {
    const QueuedApproval* head = m_approvals.head();
    if (!head) {
        m_board.setApproval(std::nullopt);
        return;
    }
    // Copying into the base type leaves the descriptor, input key and sender behind. The count
    // includes the card itself, so three queued requests show as 3.
    BoardApproval a = *head;
    a.waiting = int(m_approvals.size());
    a.inTerminal = m_board.askingInTerminal();
    m_board.setApproval(std::move(a));
}

void VelmorHook::decide(HookAnswer answer, const std::string& id) {
    const QueuedApproval* head = m_approvals.head();
    // The click must name the request now at the head. If the card changed just before the click
    // arrived, the answer would otherwise go to a different request.
    if (!head || head->id != id) {
        appendAppLog("Hook: a click for a request no longer on the card, ignored");
        return;
    }
    if (answer == HookAnswer::Always && !head->always) {
        // The card offered no lasting yes (a command shown with marks is never allowed for good).
        appendAppLog("Hook: Always clicked for a request that offers it not, ignored");
        return;
    }
    std::string line = "Hook: " + std::string(hookAnswerText(answer)) + " clicked for " + head->tool;
    // The rule can quote a whole command, secrets and all: the log keeps it masked.
    if (answer == HookAnswer::Always)
        line += ", saving: " + SecretMask::mask(head->always.value_or("no rule")).text;
    // Logged before the removal, because head points into the queue and must not be used once its
    // entry is taken out.
    appendAppLog(line);
    removeApproval(id, hookAnswerReply(answer), std::nullopt);
}

void VelmorHook::answer(const AskSelections& selections) {
    const std::optional<BoardQuestion>& q = m_board.question();
    if (!q) return;
    // The reply is built in full before closeQuestion(), which clears the board's question that q
    // refers to.
    const Json reply = {{HookWire::kDecisionKey, HookWire::kAnswer},
                        {HookWire::kAnswersKey, AskQuestion::buildAnswers(q->ask.questions, selections)}};
    appendAppLog("Hook: question answered from the notch");
    closeQuestion(wire::encode(reply));
}

// Shared by approvals and questions; remove is the caller's own way of closing its request. It
// runs before the board learns that the session ended or asks in the terminal, since closing may
// also change the session's waiting state and the later call has to have the last word.
void VelmorHook::relayEnded(WaitingConnection::End end, const std::string& session,
                            const std::function<void(const std::optional<std::string>&)>& remove) {
    switch (end) {
        case WaitingConnection::End::SessionEnded:
            // Nobody is left to take an answer: the card goes and the session with it.
            appendAppLog("Hook: the session of a waiting request ended (" + first8(session) + ")");
            remove(std::string(kSessionEndedNote));
            m_board.end(session);
            break;
        case WaitingConnection::End::GaveUp:
            appendAppLog("Hook: a relay stopped waiting, its session asks in the terminal (" +
                         first8(session) + ")");
            remove(std::string(kAskingInTerminal));
            m_board.askedInTerminal(session, nullptr);
            showHead();
            break;
        case WaitingConnection::End::Closed:
            remove(std::nullopt);
            break;
    }
}

// Finds the first session on the same host by bundle id and uses the name it carries. Without a
// host, or when no session matches, the text stays "Answered in the terminal."
std::string VelmorHook::handledNote(const std::optional<ClaudeHost>& host) const {
    std::string name = "the terminal";
    for (const auto& [id, s] : m_board.sessions()) {
        bool match = host ? (s.host && s.host->bundleId == host->bundleId) : !s.host;
        if (match) {
            if (s.host) name = s.host->name;
            break;
        }
    }
    return "Answered in " + name + ".";
}

}  // namespace velmor
