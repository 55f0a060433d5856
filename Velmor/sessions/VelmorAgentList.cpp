/*
 * Runs the runner's agent listing and folds its output lines into the board. An agents line adds,
 * updates and ends sessions; a tail line then adds what the transcript tells about one of them,
 * and is dropped when the board does not know its session, so the agents line has to come first.
 * The working sessions noted by the merge are read again when a tail is adopted. Replayed tails
 * are kept under their line's text, so the same line need not be decoded and replayed at the next
 * refresh.
 */
#include "Velmor/sessions/VelmorAgentList.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/sessions/TranscriptTail.h"
#include "Velmor/sessions/VelmorTranscript.h"
#include "shared/json/WireJson.h"
#include "shared/text/Uuid.h"

namespace velmor {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Keys are tried in the order given, and one whose value is not a string is passed over:
// {"session_id": 5, "id": "x"} gives "x".
std::optional<std::string> firstString(const Json& entry, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const Json* v = member(entry, key); v && v->is_string()) return v->get<std::string>();
    }
    return std::nullopt;
}

// An empty list passes too, so it counts as a valid listing with no sessions in it.
bool allObjects(const Json& list) {
    return list.is_array() &&
           std::all_of(list.begin(), list.end(), [](const Json& e) { return e.is_object(); });
}

// The entries of either form, or none when the value is neither.
std::optional<Json> entriesOf(const Json& value) {
    if (value.is_array()) return allObjects(value) ? std::optional<Json>(value) : std::nullopt;
    if (!value.is_object()) return std::nullopt;
    // An "agents" member that is no list of objects does not fail the whole value: "sessions" is
    // tried next.
    if (const Json* agents = member(value, "agents"); agents && allObjects(*agents)) return *agents;
    if (const Json* sessions = member(value, "sessions"); sessions && allObjects(*sessions)) return *sessions;
    return std::nullopt;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The session status of a state word, and whether it counts as busy.
std::pair<SessionStatus, bool> statusOf(const std::string& word) {
    static const std::set<std::string> busy = {"working", "running", "active", "busy"};
    static const std::set<std::string> waiting = {"waiting", "waiting_on_you", "needs_input"};
    static const std::set<std::string> done = {"done", "completed", "finished"};
    static const std::set<std::string> failed = {"failed", "error"};
    if (busy.count(word)) return {SessionStatus::Working, true};
    if (waiting.count(word)) return {SessionStatus::Waiting, false};
    if (done.count(word)) return {SessionStatus::Finished, false};
    if (failed.count(word)) return {SessionStatus::Failed, false};
    // Any other word, and the empty one of an entry without a state, counts as idle.
    return {SessionStatus::Idle, false};
}

// A time in milliseconds since 1970; none unless strictly between 1e12 and 1e13 (seconds are
// not taken for milliseconds).
std::optional<BoardTime> msTime(const Json& entry, const char* key) {
    const Json* at = member(entry, key);
    if (!at || !at->is_number()) return std::nullopt;
    const double ms = at->get<double>();
    // The range is checked before the cast, which is undefined for a double that long long cannot
    // hold; the negated form refuses NaN as well.
    if (!(ms > 1e12 && ms < 1e13)) return std::nullopt;
    return BoardTime(std::chrono::milliseconds(static_cast<long long>(ms)));
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    // A first character was found, so a last one exists: in "  ab " they are at 2 and 3, which
    // gives a length of 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Standard Base64, no line breaks or white space; none when it does not decode.
std::optional<std::string> fromBase64(std::string_view text) {
    // Without the abort option Qt skips characters outside the alphabet and would return bytes
    // from a damaged text.
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

}  // namespace

VelmorAgentList::VelmorAgentList(Deps deps) : m_deps(std::move(deps)) {}

// Texts up to 1024 bytes (2 * 256 + 16 * 32) are hashed whole. A longer one is sampled: its first
// and last 256 bytes, its length, and 32 bytes at each of 15 inner sixteenths, so at 16000 bytes
// the spots start at 1000, 2000 and on to 15000. Bytes between the spots do not count, so an equal
// hash does not prove equal lines.
std::size_t VelmorAgentList::LineHash::operator()(std::string_view text) const {
    constexpr std::size_t kEnd = 256, kSpots = 16, kSpot = 32;
    const std::hash<std::string_view> hash;
    if (text.size() <= 2 * kEnd + kSpots * kSpot) return hash(text);
    std::size_t h = hash(text.substr(0, kEnd)) ^ (hash(text.substr(text.size() - kEnd)) * 31) ^ text.size();
    for (std::size_t i = 1; i < kSpots; ++i) h = h * 31 + hash(text.substr(text.size() / kSpots * i, kSpot));
    return h;
}

VelmorAgentList::Words VelmorAgentList::agentsArguments(const std::vector<BoardSession>& sessions) {
    std::vector<const BoardSession*> kept;
    for (const auto& s : sessions) {
        // Only open sessions that neither the agent list nor a heard turn has told about are asked
        // for by id.
        if (!s.heardTurn && !s.fromAgentList && !s.ended && isUuid(s.id)) kept.push_back(&s);
    }
    auto lastWork = [](const BoardSession* s) { return s->lastWork.value_or(s->updated); };
    // Latest work first, so the cut to kMaxAlso below drops the sessions that have been quiet
    // longest; ties keep the order they came in.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const BoardSession* a, const BoardSession* b) { return lastWork(a) > lastWork(b); });
    if (kept.size() > kMaxAlso) kept.resize(kMaxAlso);
    Words args = {"agents"};
    for (const auto* s : kept) {
        args.push_back("--also");
        args.push_back(s->id);
    }
    return args;
}

void VelmorAgentList::refreshAgentList() {
    // One listing at a time: a refresh asked for during a run is dropped, not queued.
    if (m_listing || !m_deps.run) return;
    std::vector<BoardSession> candidates;
    const auto version = m_deps.runnerVersion ? m_deps.runnerVersion() : std::nullopt;
    // With an older or unknown runner version the candidates stay empty and the arguments are just
    // "agents", without "--also".
    if (version && *version >= kAlsoFromVersion) {
        for (const auto& [id, s] : m_deps.board->sessions()) candidates.push_back(s);
    }
    // The callbacks can run after this object is gone, so they check this token before they touch
    // a member.
    std::weak_ptr<bool> alive = m_alive;
    // Shared with the callbacks because the run may end before m_deps.run returns. Setting
    // m_listing regardless would then leave it true with no end to come, and block later
    // refreshes.
    auto ended = std::make_shared<bool>(false);
    const auto stop = m_deps.run(
        agentsArguments(candidates),
        [this, alive](const std::string& text) {
            if (alive.lock()) line(text);
        },
        [this, alive, ended] {
            *ended = true;
            if (!alive.lock()) return;
            m_listing = false;
            // A run that ended has no limit left to wake the app for.
            if (m_deps.timers) m_deps.timers->cancel(std::exchange(m_runLimit, 0));
        });
    m_listing = stop.has_value() && !*ended;
    if (m_listing && m_deps.timers && *stop) {
        m_runLimit = m_deps.timers->callAfter(kRunLimit, [this, alive, ended, stop = *stop] {
            // The timer has fired, so its id is forgotten before stop() can lead to the end
            // callback, which would cancel it. The run is stopped even when this object is gone.
            if (alive.lock()) m_runLimit = 0;
            if (!*ended) stop();
        });
    }
}

void VelmorAgentList::line(const std::string& text) {
    // The strict base64 decode would refuse a line end. Stripping it also gives a tail the same
    // key in m_keptTails whichever line end it came with.
    std::string_view rest = text;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
    if (rest.substr(0, kAgentsPrefix.size()) == kAgentsPrefix) {
        if (const auto bytes = fromBase64(rest.substr(kAgentsPrefix.size()))) mergeAgentList(*bytes);
    } else if (rest.substr(0, TranscriptTail::kPrefix.size()) == TranscriptTail::kPrefix) {
        tailLine(rest);
    }
}

// A "title" is read only when "name" is not a string: a blank "name" gives no name even beside a
// good title.
std::optional<std::string> VelmorAgentList::listedName(const Json& entry) {
    std::optional<std::string> raw;
    if (const Json* name = member(entry, "name"); name && name->is_string()) {
        raw = name->get<std::string>();
    } else if (const Json* title = member(entry, "title"); title && title->is_string()) {
        raw = title->get<std::string>();
    }
    if (!raw) return std::nullopt;
    std::string name = trimmed(*raw);
    if (name.empty()) return std::nullopt;
    // 120 characters, never half of one.
    std::size_t cut = 0, count = 0;
    while (cut < name.size() && count < kMaxName) {
        const unsigned char c = static_cast<unsigned char>(name[cut]);
        // The lead byte tells a UTF-8 character's length: 0xC3 steps 2 bytes, 0xE2 steps 3. A
        // character broken off at the end can carry the cut past the text, hence the min below.
        cut += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    return name.substr(0, std::min(cut, name.size()));
}

std::optional<ClaudeHost> VelmorAgentList::listedBackground(const Json& entry) {
    const Json* kind = member(entry, "kind");
    const Json* id = member(entry, "id");
    if (!kind || !kind->is_string() || kind->get<std::string>() != "background" || !id || !id->is_string()) {
        return std::nullopt;
    }
    return ClaudeHost::background(id->get<std::string>());
}

void VelmorAgentList::mergeAgentList(std::string_view bytes) {
    const auto parsed = wire::parse(bytes);
    if (!parsed) return;
    const auto entries = entriesOf(parsed.value());
    if (!entries) return;
    VelmorBoard& board = *m_deps.board;
    // Cleared only once a valid list is at hand, so an unreadable line leaves the earlier state
    // whole.
    m_listedWorking.clear();
    std::set<std::string> seen;
    for (const Json& entry : *entries) {
        const auto id = firstString(entry, {"session_id", "sessionId", "id"});
        if (!id || !isUuid(*id)) continue;
        // Noted before the folder is checked, so an entry skipped below for its folder still keeps
        // its session from being ended as gone.
        seen.insert(*id);
        const auto& sessions = board.sessions();
        const auto existing = sessions.find(*id);
        const auto name = listedName(entry);
        const auto background = listedBackground(entry);
        const auto startedAt = msTime(entry, "startedAt");
        // A session the board knows from elsewhere keeps its status and folder; the list gives it
        // only a name, a background host and an earlier start.
        if (existing != sessions.end() && !existing->second.fromAgentList) {
            BoardSession s = existing->second;
            if (name && name != s.title) {
                s.title = name;
                s.named = true;
            }
            if ((!s.host || !s.host->isBackground()) && background) s.host = background;
            // A session first heard after its SessionStart (Velmor started later) began with its
            // process, not with that event.
            if (startedAt && *startedAt < s.started) s.started = *startedAt;
            board.put(s);
            continue;
        }
        const std::string folder = firstString(entry, {"cwd", "projectPath", "project"}).value_or("");
        if (folder.rfind("/", 0) != 0) continue;
        const BoardTime now = board.now();
        const bool known = existing != sessions.end();
        // An ended session comes back only in a process started after its end: a list read
        // before the end still names it.
        const bool resumed = known && existing->second.ended;
        // With an end at 12:00, a start at 11:00 is the old process and is skipped, while one at
        // 12:05 brings the session back. A missing time on either side skips it too.
        if (resumed && (!startedAt || !existing->second.endedAt || *startedAt <= *existing->second.endedAt))
            continue;
        BoardSession s = known ? existing->second : BoardSession::make(*id, folder, now);
        s.cwd = folder;
        // An entry without a name clears the title, which lets adoptRead fill it from the
        // transcript.
        s.title = name;
        s.named = name.has_value();
        s.fromAgentList = true;
        if (resumed) {
            s.ended = false;
            s.endedAt.reset();
        }
        if (startedAt) s.started = *startedAt;
        // The transcript's last write, not the moment of this list, is when the session last worked.
        if (const auto written = msTime(entry, "updatedAt"))
            s.lastWork = s.lastWork ? std::max(*s.lastWork, *written) : *written;
        if (background) s.host = background;
        const std::string word = lower(firstString(entry, {"state", "status"}).value_or(""));
        auto [status, busy] = statusOf(word);
        if (busy) m_listedWorking.insert(*id);
        // The last tail showed the turn as ended, which outweighs a list that says working or
        // idle. If a newer tail shows a turn under way, adoptRead sets it back to working with the
        // help of m_listedWorking.
        if (s.transcriptEnded && (status == SessionStatus::Working || status == SessionStatus::Idle)) {
            status = SessionStatus::Finished;
        }
        // Moved only by a new, resumed or changed session, so a refresh that finds the same status
        // does not make it look fresh.
        if (!known || resumed || existing->second.status != status) s.updated = now;
        s.status = status;
        board.put(s);
    }
    // The runner lists the sessions a Claude Code process runs: one it no longer names has ended.
    std::vector<std::string> gone;
    // Ids are gathered first, so the map is not being walked while board.end works on its
    // sessions. An empty list ends every open session that came from the list.
    for (const auto& [id, s] : board.sessions()) {
        if (s.fromAgentList && !s.ended && !seen.count(id)) gone.push_back(id);
    }
    for (const std::string& id : gone) board.end(id);
    board.sweep(board.now());
}

void VelmorAgentList::adoptTail(std::string_view bytes) {
    if (auto tail = TranscriptTail::fromJson(bytes)) adoptTail(std::move(tail).value());
}

void VelmorAgentList::adoptTail(TranscriptTail tail) {
    VelmorBoard& board = *m_deps.board;
    const auto found = board.sessions().find(tail.session);
    if (found == board.sessions().end()) return;
    // Once turns are heard directly, the transcript is not replayed over them; only the
    // configuration folder is taken.
    if (found->second.heardTurn) {
        adoptRead(found->second, tail.config, nullptr);
        return;
    }
    const auto read = VelmorTranscript::replay(tail.lines, found->second);
    adoptRead(found->second, tail.config, &read);
}

void VelmorAgentList::tailLine(std::string_view line) {
    VelmorBoard& board = *m_deps.board;
    if (const auto kept = m_keptTails.find(line); kept != m_keptTails.end()) {
        const auto found = board.sessions().find(kept->second.session);
        if (found == board.sessions().end()) return;
        // The replay was made with the session's folder of that time, so it is reused only while
        // the folder is the same. With a heard turn just the configuration is used and the folder
        // does not matter.
        if (found->second.heardTurn || found->second.cwd == kept->second.cwd) {
            kept->second.lastUse = ++m_tailUses;
            adoptRead(found->second, kept->second.config,
                      found->second.heardTurn ? nullptr : &kept->second.read);
            return;
        }
    }
    auto tail = TranscriptTail::decode(line);
    if (!tail) return;
    const auto found = board.sessions().find(tail->session);
    // Nothing is replayed in these cases, so there is nothing to keep.
    if (found == board.sessions().end() || found->second.heardTurn) {
        adoptTail(std::move(tail).value());
        return;
    }
    KeptTail kept{tail->session, tail->config, found->second.cwd,
                  VelmorTranscript::replay(tail->lines, found->second), 0};
    // Adopted before the move below, which empties kept. Its last member, 0, is a placeholder for
    // the use number that keepTail sets.
    adoptRead(found->second, kept.config, &kept.read);
    keepTail(line, std::move(kept));
}

void VelmorAgentList::keepTail(std::string_view line, KeptTail kept) {
    // A line above the whole byte limit would push out all the others and still not fit.
    if (line.size() > kMaxKeptTailBytes) return;
    // The same line can be here already with a replay for another folder; its bytes are taken off
    // first so that it is not counted twice.
    if (const auto old = m_keptTails.find(line); old != m_keptTails.end()) {
        m_keptTailBytes -= old->first.size();
        m_keptTails.erase(old);
    }
    // The least recently used go first.
    while (!m_keptTails.empty() &&
           (m_keptTails.size() >= kMaxKeptTails || m_keptTailBytes + line.size() > kMaxKeptTailBytes)) {
        auto oldest = m_keptTails.begin();
        for (auto it = m_keptTails.begin(); it != m_keptTails.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        m_keptTailBytes -= oldest->first.size();
        m_keptTails.erase(oldest);
    }
    // A running count serves as the clock: the higher the number, the later the use.
    kept.lastUse = ++m_tailUses;
    m_keptTailBytes += line.size();
    m_keptTails.emplace(std::string(line), std::move(kept));
}

// Takes the session by value, since callers pass one that lives in the board, and puts the altered
// copy back. A null read leaves all but the configuration folder as it was.
void VelmorAgentList::adoptRead(BoardSession s, const std::optional<std::string>& config,
                                const VelmorTranscript::Read* read) {
    VelmorBoard& board = *m_deps.board;
    if (config) s.configDir = config;
    if (read) {
        s.activity = read->activity;
        s.lastRun = read->lastRun;
        s.lastChange = read->lastChange;
        // Changed files only add up, as a tail may no longer reach back to the earlier ones,
        // whereas the activity is replaced by the newest read.
        s.changedFiles.insert(read->changedFiles.begin(), read->changedFiles.end());
        if (read->lastWork)
            s.lastWork = s.lastWork ? std::max(*s.lastWork, *read->lastWork) : *read->lastWork;
        if (!s.named && !s.title) s.title = read->title;
        s.transcriptEnded = read->turnEnded;
        const bool listOnly = s.fromAgentList;
        // An ended turn finishes an idle session, and a working one only if it came from the list.
        // Waiting and failed stay as they are.
        if (read->turnEnded && (s.status == SessionStatus::Finished || s.status == SessionStatus::Idle ||
                                (s.status == SessionStatus::Working && listOnly))) {
            s.status = SessionStatus::Finished;
            s.endedAt = read->activity.turnEnded;
            s.finalLine = read->finalLine;
        } else if (!read->turnEnded && listOnly && s.status == SessionStatus::Finished &&
                   m_listedWorking.count(s.id)) {
            // The merge may have set Finished from the previous tail. For a session listed as
            // working, this tail with its turn still open undoes that.
            s.status = SessionStatus::Working;
        }
    }
    board.put(s);
}

}  // namespace velmor
