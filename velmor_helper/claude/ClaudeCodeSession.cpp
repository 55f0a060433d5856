/*
 * Runs conversation turns over one child process and turns its output lines into events. send()
 * hops to the strand, marks a turn as running and writes a user line, while the readAll coroutine
 * parses what comes back and closes the turn when an ended event arrives. A time limit or stop()
 * goes through end(), which records the reason and signals the child; the final event then comes
 * from read() or, once the output is over, from processEnded(). Whichever of the two sees
 * m_running first clears it, so a turn is not ended twice.
 */
#include "velmor_helper/claude/ClaudeCodeSession.h"

#include <fcntl.h>
#include <nettle/base64.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

namespace {

// Delivers a timer's error code as a value, since a cancelled wait is a normal outcome here and
// must not throw.
constexpr auto kTimerWait = asio::experimental::as_tuple(asio::use_awaitable);

// Keeps dots in directory names out of the extension search: "/x.png/file" gives "file", which has
// no extension.
std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes by the extension alone, in any letter case, so "a.JPEG" gives image/jpeg; the contents are
// not looked at.
std::optional<std::string> mediaType(const std::string& path) {
    std::string name = lastComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return std::nullopt;
}

// The first `count` code points; a cut never splits a character.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0, i = 0;
    for (; i < text.size(); ++i) {
        // Continuation bytes are passed over before the count is checked, so the cut falls on a
        // lead byte. For "aéb" and a count of 2, the second byte of é is skipped and the loop
        // stops at b, giving 3 bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) break;
        ++seen;
    }
    return text.substr(0, i);
}

std::string base64(const std::string& bytes) {
    // The raw encoder writes padding but no terminating zero, so the string has exactly the
    // encoded length: 4 bytes give 8 characters.
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return out;
}

}  // namespace

Result<std::shared_ptr<ClaudeCodeSession>> ClaudeCodeSession::create(
    asio::any_io_executor executor, const ClaudeCodeLaunch& launch, std::chrono::milliseconds timeLimit,
    std::function<void()> cleanup, ClaudeCodeEvents::AddressFinder addresses) {
    auto started = ClaudeCodeProcess::start(launch);
    if (!started) return started.status();
    std::shared_ptr<ClaudeCodeSession> session(
        new ClaudeCodeSession(std::move(executor), std::move(started).value(), timeLimit, std::move(cleanup),
                              std::move(addresses)));
    // The coroutine owns a reference, so the session outlives a caller that drops it. It needs the
    // finished shared_ptr, which is why it is launched here and not in the constructor.
    asio::co_spawn(session->m_strand, readAll(session), asio::detached);
    return session;
}

ClaudeCodeSession::ClaudeCodeSession(asio::any_io_executor executor,
                                     std::shared_ptr<ClaudeCodeProcess> process,
                                     std::chrono::milliseconds timeLimit, std::function<void()> cleanup,
                                     ClaudeCodeEvents::AddressFinder addresses)
    : m_strand(asio::make_strand(std::move(executor))),
      m_process(std::move(process)),
      m_timeLimit(timeLimit),
      m_cleanup(std::move(cleanup)),
      m_addresses(std::move(addresses)) {}

// Holds the session until the output ends.
asio::awaitable<void> ClaudeCodeSession::readAll(std::shared_ptr<ClaudeCodeSession> self) {
    asio::steady_timer pause(self->m_strand);
    auto& lines = *self->m_process->lines();
    while (auto line = co_await lines.next()) {
        self->markUp();
        self->read(*line);
        // Take what else is already waiting without a round trip through the executor.
        for (int batch = 0; batch < 256; ++batch) {
            auto more = lines.tryNext();
            if (!more) break;
            self->read(*more);
        }
        // Up to 257 lines, the awaited one and a batch of 256, go out as one push.
        self->flushEvents();
        // Hold the output back while the reader is far behind.
        while (self->m_events->waiting() > kEventsRoom) {
            pause.expires_after(std::chrono::milliseconds(5));
            std::tuple<std::error_code> waited = co_await pause.async_wait(kTimerWait);
            (void)waited;
        }
    }
    self->markUp();
    co_await self->processEnded();
}

void ClaudeCodeSession::markUp() {
    if (m_upSince.load(std::memory_order_relaxed) != 0) return;
    // Zero stands for "not up yet", so a clock reading of 0 is stored as 1.
    m_upSince.store(std::max<std::chrono::steady_clock::rep>(
        1, std::chrono::steady_clock::now().time_since_epoch().count()));
}

std::optional<std::chrono::steady_clock::time_point> ClaudeCodeSession::upSince() const {
    auto ticks = m_upSince.load();
    if (ticks == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

void ClaudeCodeSession::read(const std::string& line) {
    for (auto& parsed : ClaudeCodeEvents::parse(line, m_addresses)) {
        if (auto* full = std::get_if<ClaudeCodeParsedEvent::FullText>(&parsed.value)) {
            // Full texts are gathered for the turn's final text and are not sent as events;
            // outside a turn they are dropped.
            if (m_running) m_fullText.push_back(std::move(full->text));
            continue;
        }
        if (std::holds_alternative<ClaudeCodeParsedEvent::MessageStart>(parsed.value)) {
            // Separates the live text of two messages by a blank line. Clearing the flag means a
            // message that brought no text adds no second separator.
            if (m_running && m_liveSoFar) {
                put(AgentEvent::Text{"\n\n"});
                m_liveSoFar = false;
            }
            continue;
        }
        AgentEvent& event = std::get<AgentEvent>(parsed.value);
        if (auto* ended = std::get_if<AgentEvent::Ended>(&event.value)) {
            if (!m_running) {
                // With no turn running there is nobody to end, but a failure is kept so that a
                // later send() can give it as the cause.
                if (ended->end.reason.kind() == TurnEnd::Reason::Case::failed)
                    m_startFailure = ended->end.reason.why();
                continue;
            }
            TurnEnd end;
            // A recorded stop or time limit outranks what the result line says, so a turn cut
            // short does not read as done.
            end.reason = m_stopReason.value_or(ended->end.reason);
            m_running = false;
            cancelTimer();
            std::string joined = joinedText();
            m_fullText.clear();
            end.session = ended->end.session ? ended->end.session : m_sessionID;
            // The gathered texts win over the result's own text, which serves only when none were
            // gathered.
            end.finalText = joined.empty() ? ended->end.finalText : joined;
            put(AgentEvent::Ended{std::move(end)});
        } else if (auto* text = std::get_if<AgentEvent::Text>(&event.value)) {
            if (!m_running) continue;
            if (!text->text.empty()) m_liveSoFar = true;
            put(std::move(event));
        } else if (auto* started = std::get_if<AgentEvent::Started>(&event.value)) {
            // Only the first started event passes; later ones change neither the session id nor
            // the stream.
            if (m_sessionID) continue;
            m_sessionID = started->session;
            put(std::move(event));
        } else {
            put(std::move(event));
        }
    }
}

std::string ClaudeCodeSession::joinedText() const {
    std::string out;
    for (std::size_t i = 0; i < m_fullText.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += m_fullText[i];
    }
    return out;
}

asio::awaitable<void> ClaudeCodeSession::processEnded() {
    int status = co_await m_process->exitStatus();
    cancelTimer();
    if (m_running) {
        m_running = false;
        TurnEnd::Reason reason = TurnEnd::Reason::done();
        // The low seven bits of a raw wait status hold the signal: 9 means killed by SIGKILL,
        // while 256 is a plain exit with code 1 and gives 0 here.
        bool killed = (status & 0x7f) == SIGKILL;
        if (m_stopReason && killed) {
            bool brake = m_stopReason->kind() == TurnEnd::Reason::Case::brake;
            reason = TurnEnd::Reason::failed(std::string("stopped by force (") +
                                             (brake ? "time limit" : "stop") + ")");
        } else if (m_stopReason) {
            reason = *m_stopReason;
        } else {
            std::string why = "the agent ended (" + describe(status) + ")";
            std::optional<std::string> detail = m_startFailure;
            if (!detail) {
                std::string tail = m_process->errorTail();
                std::string last;
                std::size_t start = 0;
                // Finds the last non-empty line. For "one\ntwo\n" it takes "one", then "two", and
                // the empty rest after the last feed leaves "two" in place.
                while (start <= tail.size()) {
                    auto feed = tail.find('\n', start);
                    if (feed == std::string::npos) feed = tail.size();
                    if (feed > start) last = tail.substr(start, feed - start);
                    start = feed + 1;
                }
                if (!last.empty()) detail = firstCharacters(last, 300);
            }
            if (detail) why += ": " + *detail;
            reason = TurnEnd::Reason::failed(why);
        }
        put(AgentEvent::Ended{TurnEnd{m_sessionID, reason, joinedText()}});
        m_fullText.clear();
    }
    flushEvents();
    m_finished = true;
    if (m_cleanup) {
        // Moved out first, so the action and whatever it captured are released when this block
        // ends. It runs before the stream finishes, so a reader who sees the end knows the cleanup
        // is over.
        auto cleanup = std::move(m_cleanup);
        m_cleanup = nullptr;
        cleanup();
    }
    m_events->finish();
}

asio::awaitable<std::optional<AgentSeamError>> ClaudeCodeSession::send(Turn turn) {
    auto self = shared_from_this();
    // Named, not temporaries: g++ 12 may destroy a temporary inside a co_await expression twice.
    asio::awaitable<std::optional<AgentSeamError>> work = sendOnStrand(std::move(turn));
    co_return co_await asio::co_spawn(m_strand, std::move(work), asio::use_awaitable);
}

asio::awaitable<std::optional<AgentSeamError>> ClaudeCodeSession::sendOnStrand(Turn turn) {
    auto self = shared_from_this();
    // The reaped check covers the time between the child's death and the end of processEnded().
    if (m_finished || m_process->reaped())
        co_return AgentSeamError::startFailed(m_startFailure.value_or("the agent is not running"));
    if (m_running) co_return AgentSeamError::busy();
    // Built before any turn state changes, so an image that cannot be read leaves the session
    // ready for another send().
    auto line = userLine(turn);
    if (auto* error = std::get_if<AgentSeamError>(&line)) co_return *error;
    std::int64_t number = ++m_turn;
    // Set before the write suspends: output may be read, or another send() arrive, before the
    // write returns.
    m_running = true;
    m_liveSoFar = false;
    m_fullText.clear();
    m_stopReason.reset();
    startTimer(number);
    const std::string bytes = std::get<std::string>(std::move(line));
    bool written = co_await m_process->write(bytes);
    if (written) co_return std::nullopt;
    // The turn may have ended during the write. Then its ended event already told the outcome and
    // no error is returned; otherwise the turn is withdrawn here without an event.
    if (m_running && m_turn == number) {
        m_running = false;
        cancelTimer();
        co_return AgentSeamError::startFailed(m_startFailure.value_or("the agent stopped reading"));
    }
    co_return std::nullopt;
}

void ClaudeCodeSession::startTimer(std::int64_t number) {
    cancelTimer();
    auto limit = std::make_shared<TurnLimit>(m_strand);
    m_timer = limit;
    // Holds the session weakly, so a long limit does not keep a finished session alive.
    asio::co_spawn(m_strand, limitTurn(limit, m_timeLimit, weak_from_this(), number), asio::detached);
}

// A free coroutine with its state as parameters: they live in the coroutine's own frame.
asio::awaitable<void> ClaudeCodeSession::limitTurn(std::shared_ptr<TurnLimit> limit,
                                                   BootClock::duration after,
                                                   std::weak_ptr<ClaudeCodeSession> weak,
                                                   std::int64_t number) {
    const auto deadline = BootClock::now() + after;
    // The alarm may end a wait early (it has no timer file): the deadline is looked at again.
    for (auto now = BootClock::now(); !limit->cancelled && now < deadline; now = BootClock::now())
        co_await limit->alarm.wait(deadline - now);
    if (limit->cancelled) co_return;
    auto session = weak.lock();
    // The number guards against a later turn: an alarm set for turn 3 must not end turn 4.
    if (!session || !session->m_running || session->m_turn != number) co_return;
    asio::awaitable<void> ending = session->end(TurnEnd::Reason::brake());
    co_await std::move(ending);
}

void ClaudeCodeSession::cancelTimer() {
    if (m_timer) {
        // The flag must be set as well as the alarm rung, because limitTurn() goes back to waiting
        // after a wake-up unless it sees the flag.
        m_timer->cancelled = true;
        m_timer->alarm.ring();
    }
    m_timer.reset();
}

asio::awaitable<void> ClaudeCodeSession::end(TurnEnd::Reason reason) {
    auto self = shared_from_this();
    if (m_finished) co_return;
    // The first reason stays, so a stop() during a time-limit shutdown still reports the time
    // limit. It is set before the signal, because the exit may be handled while this coroutine is
    // suspended.
    if (!m_stopReason) m_stopReason = reason;
    m_process->closeInput();
    co_await m_process->signalAway(SIGTERM);
    auto escalation = std::make_shared<asio::steady_timer>(m_strand);
    escalation->expires_after(kKillAfter);
    asio::co_spawn(m_strand, escalate(escalation, m_process), asio::detached);
    co_await m_process->exitStatus();
    // Wakes escalate() with an error, which makes it skip the SIGKILL.
    escalation->cancel();
}

asio::awaitable<void> ClaudeCodeSession::escalate(std::shared_ptr<asio::steady_timer> timer,
                                                  std::shared_ptr<ClaudeCodeProcess> process) {
    // Holds the process rather than the session; only a wait that ran its full time leads to the
    // kill.
    std::tuple<std::error_code> waited = co_await timer->async_wait(kTimerWait);
    if (!std::get<0>(waited)) co_await process->signalAway(SIGKILL);
}

asio::awaitable<void> ClaudeCodeSession::stop() {
    auto self = shared_from_this();
    asio::awaitable<void> ending = end(TurnEnd::Reason::stopped());
    co_await asio::co_spawn(m_strand, std::move(ending), asio::use_awaitable);
}

std::variant<std::string, AgentSeamError> ClaudeCodeSession::userLine(const Turn& turn) {
    nlohmann::json content = nlohmann::json::array();
    content.push_back({{"type", "text"}, {"text", turn.text}});
    for (const auto& path : turn.images) {
        auto type = mediaType(path);
        // One image of unknown type or with unreadable bytes refuses the whole turn, and the error
        // names the file without its directory.
        auto bytes = type ? readImage(path) : std::nullopt;
        if (!bytes)
            return AgentSeamError::startFailed("an image Velmor cannot hand over: " + lastComponent(path));
        content.push_back(
            {{"type", "image"},
             {"source", {{"type", "base64"}, {"media_type", *type}, {"data", base64(*bytes)}}}});
    }
    nlohmann::json line = {{"type", "user"},
                           {"message", {{"role", "user"}, {"content", std::move(content)}}}};
    return wire::encode(line);
}

std::optional<std::string> ClaudeCodeSession::readImage(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file check then
    // turns away; O_NOFOLLOW refuses a symbolic link as the last component.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
        std::size_t(st.st_size) <= kMaxImageBytes) {
        std::string bytes(std::size_t(st.st_size), '\0');
        ssize_t n = ::read(fd, bytes.data(), bytes.size());
        // A short read, as when the file shrank after fstat, gives nothing rather than a truncated
        // image.
        if (n == st.st_size) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

std::string ClaudeCodeSession::describe(int status) {
    // Signal bits come first, since the exit code counts only when they are zero: 15 gives "signal
    // 15", 256 gives "exit 1".
    if (status & 0x7f) return "signal " + std::to_string(status & 0x7f);
    return "exit " + std::to_string((status >> 8) & 0xff);
}

}  // namespace velmor
