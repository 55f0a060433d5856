/*
 * Keeps the folders the AI may work in today, builds the record for each chat turn, turns the
 * helper's kept lines into thread entries and hands a conversation to a terminal. Folders belong
 * to one day, so the methods that change or send them call rollDay first. add stores a folder only
 * after refusal lets it through, and turn sends the list with the closed places. For a hand-off,
 * entries puts folder and session on the AI's lines, handOff makes a command of them, and
 * openInTerminal checks the folder before it stops the helper's conversation.
 */
#include "Velmor/chat/VelmorAgentChat.h"

#include <QSettings>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <pwd.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/EdgesBuilder.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/core/AppLog.h"
#include "shared/chat/ChatWire.h"
#include "shared/files/AccountHome.h"

namespace velmor {
namespace {

// Follows links to the real path. A path that cannot be resolved, for example because it does not
// exist, comes back as given, so callers always have text to compare.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

// Reads the value after the first occurrence of the flag: {"--day", "5"} gives 5 for "--day". A
// missing flag, or one with no value after it, gives nothing.
std::optional<double> numberAfter(const std::vector<std::string>& flags, const std::string& flag) {
    auto it = std::find(flags.begin(), flags.end(), flag);
    if (it == flags.end() || it + 1 == flags.end()) return std::nullopt;
    const std::string& v = *(it + 1);
    if (v.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // The whole word must be a number, so "5x" is refused; d != d is true only for NaN.
    if (end != v.c_str() + v.size() || d != d) return std::nullopt;
    return d;
}

// Compares whole path components: "/a/b" is within "/a", but "/ab" is not, because the prefix
// tested is "/a/". A place that already ends in a slash, such as "/", gets no second one.
bool within(const std::string& path, const std::string& place) {
    if (path == place) return true;
    const std::string prefix = !place.empty() && place.back() == '/' ? place : place + "/";
    return path.rfind(prefix, 0) == 0;
}

}  // namespace

VelmorAgentChat::VelmorAgentChat(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {
    // The clock must be set before load, which asks for today's key.
    if (!m_deps.now) m_deps.now = [] { return std::chrono::system_clock::now(); };
    load();
}

std::string VelmorAgentChat::accountHome() {
    return accountHomeFolder();
}

std::string VelmorAgentChat::today() const {
    return VelmorDayKeys::dayKey(m_deps.now());
}

void VelmorAgentChat::setWorking(bool on) {
    if (m_working == on) return;
    m_working = on;
    emit changed();
}

// After midnight, and before rollDay has run, m_folders still holds the earlier day's list;
// readers get an empty one instead.
std::vector<std::string> VelmorAgentChat::current() const {
    return m_foldersDay == today() ? m_folders : std::vector<std::string>{};
}

// Takes only today's entry from the stored map, so a new day starts with no folders. m_foldersDay
// is set even without settings, which keeps current and rollDay working in memory.
void VelmorAgentChat::load() {
    const auto key = today();
    m_foldersDay = key;
    m_folders.clear();
    if (!m_deps.settings) return;
    const QVariant stored = m_deps.settings->value(kFoldersKey);
    const QVariantMap map = stored.toMap();
    const QVariant entry = map.value(QString::fromStdString(key));
    for (const auto& p : entry.toStringList()) m_folders.push_back(p.toStdString());
}

void VelmorAgentChat::save() {
    if (!m_deps.settings) return;
    QStringList paths;
    for (const auto& f : m_folders) paths << QString::fromStdString(f);
    // The map is written with this one day in it, so entries of earlier days drop out at the next
    // save.
    QVariantMap map;
    map.insert(QString::fromStdString(m_foldersDay), paths);
    m_deps.settings->setValue(kFoldersKey, map);
}

// Must run before anything changes or sends the folders: otherwise a folder added after midnight
// would join the old list and be saved under the old day. The working and back-to-talk marks
// belong to the old day's conversation and go with it.
void VelmorAgentChat::rollDay() {
    if (m_foldersDay == today()) return;
    load();
    m_working = false;
    m_backToTalk = false;
    emit changed();
}

void VelmorAgentChat::add(const std::string& folder) {
    rollDay();
    const std::string path = EdgesBuilder::standardized(folder);
    // A refused folder leaves the list as it was and only sets the sentence to show.
    if (auto why = refusal(path, closedPlaces(), m_deps.home)) {
        m_folderProblem = *why;
        emit changed();
        return;
    }
    m_folderProblem.reset();
    const bool known = std::any_of(m_folders.begin(), m_folders.end(), [&](const std::string& f) {
        return EdgesBuilder::standardized(f) == path;
    });
    // A folder already held, or one beyond kMaxFolders, is not stored. changed() still goes out
    // below because an earlier problem sentence may just have been cleared.
    if (!known && m_folders.size() < kMaxFolders) {
        m_folders.push_back(path);
        save();
    }
    emit changed();
}

void VelmorAgentChat::remove(const std::string& folder) {
    rollDay();
    const std::string path = EdgesBuilder::standardized(folder);
    std::erase_if(m_folders, [&](const std::string& f) { return EdgesBuilder::standardized(f) == path; });
    m_folderProblem.reset();
    save();
    emit changed();
}

// Drops all folders. If the AI was working, m_backToTalk is set so that the next turn tells the
// helper about the change.
void VelmorAgentChat::talkOnly() {
    rollDay();
    if (m_working) {
        m_working = false;
        m_backToTalk = true;
    }
    m_folders.clear();
    m_folderProblem.reset();
    save();
    emit changed();
}

void VelmorAgentChat::pickFolder() {
    if (!m_deps.panels) return;
    PanelRequest request;
    request.title = "A Folder for Your AI";
    request.prompt = "Work here";
    request.message = current().empty()
                          ? "Your AI works in this folder, with Velmor's limits."
                          : "Your AI gets this folder too. It starts again with it and goes on.";
    request.chooseFolders = true;
    request.chooseFiles = false;
    request.startDir = m_deps.home;
    // Refused folders are greyed out; the closed places and home are worked out once per panel.
    request.allowed = [closed = closedPlaces(), home = m_deps.home](const std::string& path) {
        return !refusal(EdgesBuilder::standardized(path), closed, home).has_value();
    };
    // The panel answers in three ways: no value leaves everything as it is, a path goes to add,
    // and an empty list means that the pick was refused.
    auto picked = m_deps.panels(request);
    // add() checks the pick again. A pick the panel itself refused (typed, or the folder the
    // panel stood in) comes back empty: said, not dropped in silence.
    if (picked && !picked->empty()) {
        add(picked->front());
    } else if (picked) {
        m_folderProblem = ChatWire::kClosedFolder;
        emit changed();
    }
}

// Reuses EdgesBuilder with a single life that has no folders, so denyRead holds just the fixed,
// secret, application and helper places. The list is worked out anew at each call, because
// folderTop may give another answer later.
std::vector<std::string> VelmorAgentChat::closedPlaces() const {
    EdgesBuilder::Places places;
    places.home = m_deps.home;
    places.velmor = m_deps.ownPlaces;
    if (m_deps.folderTop) {
        if (auto top = m_deps.folderTop()) places.velmor.push_back(*top);
    }
    places.helper = m_deps.helperPlaces;
    places.secrets = ChatWire::baselineClosed(m_deps.home);
    EdgesBuilder::Life life{LifeID{"home"}, {}, {}};
    return EdgesBuilder::build(LifeID{"home"}, {life}, places, {}).denyRead;
}

// Returns the sentence why a folder may not be used, or nothing when it may. The folder and home
// are resolved first, so a link is judged by where it leads and not by its own name.
std::optional<std::string> VelmorAgentChat::refusal(const std::string& folder,
                                                    const std::vector<std::string>& closed,
                                                    const std::string& home) {
    const std::string path = resolved(folder);
    const std::string realHome = resolved(home);
    std::vector<std::string> all;
    // Each closed place is listed as written and as resolved. If ~/.ssh is a link to /data/keys, a
    // pick of /data/keys is matched as well.
    auto enter = [&](const std::string& p) {
        all.push_back(p);
        all.push_back(resolved(p));
    };
    for (const auto& c : closed) enter(c);
    // The scratch folder is closed to picking too, though it is not among closedPlaces.
    enter(realHome + "/" + kScratchName);
    return ChatWire::folderRefusal(path, realHome, all);
}

// Puts together all that the helper needs for one turn. It also changes state: it may roll the
// day, uses up the back-to-talk mark and can end the working state, so call it once for each turn
// that is really sent.
ChatTurnRecord VelmorAgentChat::turn(const std::string& text, const std::vector<std::string>& images,
                                     const std::string& id) {
    // Comes first so that the folders and marks used below belong to the day named in talk.
    rollDay();
    ChatTurnRecord r;
    r.talk = "chat-" + today();
    r.life = "home";
    r.turn = id;
    r.text = text;
    r.images = images;
    r.folders = current();
    r.closed = closedPlaces();
    if (m_deps.folderData) r.data = m_deps.folderData().value_or("");
    if (m_deps.engine) {
        r.engine = *m_deps.engine;
        r.skills = *m_deps.engine + "/skills";
    }
    const auto flags = m_deps.budgetFlags ? m_deps.budgetFlags("chat") : std::vector<std::string>{};
    auto hidden = m_deps.hiddenNeeds ? m_deps.hiddenNeeds(m_deps.now()) : std::vector<std::string>{};
    // Keys past the limit are cut from the end; those the store lists first are kept.
    if (hidden.size() > kMaxHiddenNeeds) hidden.resize(kMaxHiddenNeeds);
    r.hiddenNeeds = hidden;
    if (m_backToTalk) {
        // Said once: the mark is cleared here, so later turns do not repeat it.
        r.talkOnly = true;
        m_backToTalk = false;
    }
    if (!r.folders.empty() && m_working) {
        m_working = false;
        emit changed();
    }
    // A limit whose flag is missing or unreadable stays empty rather than becoming 0.
    r.dayUSD = numberAfter(flags, "--day");
    r.monthUSD = numberAfter(flags, "--month");
    return r;
}

// Fetches one day's lines under the same "chat-" name that turn uses. No link, a failed fetch and
// an empty day all give an empty list. The callback does not use this object, so the answer may
// arrive after it is gone.
void VelmorAgentChat::entries(const std::string& day, std::function<void(std::vector<VelmorEntry>)> done) {
    const std::string talk = "chat-" + day;
    if (!m_deps.link) return done({});
    m_deps.link->chatLines(talk,
                           [talk, done = std::move(done)](std::optional<std::vector<ChatLineRecord>> lines) {
                               if (!lines) return done({});
                               done(entries(*lines, talk));
                           });
}

// Mixes in each byte by xor and a multiplication that wraps at 64 bits. The result depends on the
// bytes alone, while std::hash promises no equal values between runs, so an entry keeps its id
// across restarts.
std::string VelmorAgentChat::stableHash(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // Room for the 16 hex digits of a 64-bit value and the closing null.
    char out[17];
    std::snprintf(out, sizeof out, "%llx", static_cast<unsigned long long>(h));
    return out;
}

// Turns kept lines into entries, in the order given. That order matters, since an answer is tied
// to the nearest person line before it.
std::vector<VelmorEntry> VelmorAgentChat::entries(const std::vector<ChatLineRecord>& lines,
                                                  const std::string& talk) {
    std::vector<VelmorEntry> out;
    std::optional<std::string> lastPerson;
    for (const auto& line : lines) {
        VelmorEntry e;
        // Built only from the line's own content, so loading the same line again gives the same
        // id. The text hash tells apart two lines of one speaker with the same time.
        e.id = "agent-" + talk + "-" + line.at + "-" + line.who + "-" + stableHash(line.text);
        e.time = line.at;
        e.lane = "agent";
        const bool person = line.who == "person";
        e.who = person ? "user" : "velmor";
        e.text = line.text;
        if (person) {
            lastPerson = e.id;
        } else if (lastPerson) {
            // Several answers in a row all point to the same person line; an answer before the
            // first person line has no replyTo.
            e.replyTo = lastPerson;
        }
        if (line.id && !line.id->empty()) e.agentLine = line.id;
        // Only the AI's lines carry a folder, and only an absolute one; handOff relies on this to
        // offer a terminal.
        if (!person && line.folder && !line.folder->empty() && line.folder->front() == '/') {
            e.agentFolder = line.folder;
            // The session later becomes the word after --resume, so text that does not parse as a
            // UUID is left off. The folder is kept without it.
            if (line.session && !QUuid::fromString(QString::fromStdString(*line.session)).isNull())
                e.agentSession = line.session;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Merges both lists by time. Runner entries are placed first, and the stable sort keeps them first
// at equal times: runner 09:00 and 10:00 with agent 09:00 and 09:30 give runner 09:00, agent
// 09:00, agent 09:30, runner 10:00. With no agent entries the runner's list comes back unsorted.
std::vector<VelmorEntry> VelmorAgentChat::merge(std::vector<VelmorEntry> runner,
                                                std::vector<VelmorEntry> agent) {
    if (agent.empty()) return runner;
    std::vector<VelmorEntry> all = std::move(runner);
    for (auto& a : agent) all.push_back(std::move(a));
    // Each time is parsed once, and small pairs are sorted instead of whole entries. A time that
    // cannot be read counts as the earliest, so its entry goes to the front.
    std::vector<std::pair<TimePoint, std::size_t>> keys;
    keys.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        keys.push_back({VelmorDayKeys::internetTime(all[i].time).value_or(TimePoint::min()), i});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VelmorEntry> out;
    out.reserve(all.size());
    for (const auto& k : keys) out.push_back(std::move(all[k.second]));
    return out;
}

// Gives a command only for an AI line with an absolute folder. The arguments are either "claude"
// alone or "claude", "--resume" and the session; openInTerminal tells the two apart by their
// number, so keep both in step.
std::optional<TerminalCommand> VelmorAgentChat::handOff(const VelmorEntry& e) {
    if (e.lane != "agent" || e.who == "user" || !e.agentFolder || e.agentFolder->empty() ||
        e.agentFolder->front() != '/') {
        return std::nullopt;
    }
    TerminalCommand c;
    c.folder = *e.agentFolder;
    c.arguments = {"claude"};
    if (e.agentSession) {
        c.arguments.push_back("--resume");
        c.arguments.push_back(*e.agentSession);
    }
    return c;
}

namespace {

// Claude Code makes `.claude/.cc-writes` in the folder it works in, whoever asked it to: a real
// folder holding only that real folder is its own record, nothing a later run would load.
bool onlyClaudeCodeBookkeeping(const std::string& claude) {
    struct stat st;
    // lstat looks at the entry itself: a link named .claude is not a real folder and does not
    // pass, wherever it leads.
    if (::lstat(claude.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DIR* dir = ::opendir(claude.c_str());
    // A folder that cannot be read counts as holding more than bookkeeping.
    if (!dir) return false;
    bool only = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat inner;
        if (name != ".cc-writes" || ::lstat((claude + "/.cc-writes").c_str(), &inner) != 0 ||
            !S_ISDIR(inner.st_mode)) {
            only = false;
            break;
        }
    }
    ::closedir(dir);
    // Still true for an empty folder, as nothing in it would be loaded.
    return only;
}

}  // namespace

// Names the first file or folder from the list below that lies in the conversation's folder, or
// gives nothing. Only the scratch folder and places below it are checked; in any other folder such
// files are no reason to refuse. Both paths are resolved first so that links do not upset the
// comparison.
std::optional<std::string> VelmorAgentChat::agentMade(const std::string& folder, const std::string& scratch) {
    const std::string f = resolved(folder);
    const std::string s = resolved(scratch);
    if (!within(f, s)) return std::nullopt;
    for (auto name : {"CLAUDE.md", "CLAUDE.local.md", "AGENTS.md", ".mcp.json", ".claude", ".envrc"}) {
        struct stat st;
        // lstat also finds a link whose target does not exist; stat would report it as missing.
        if (::lstat((f + "/" + name).c_str(), &st) != 0) continue;
        if (std::string_view(name) == ".claude" && onlyClaudeCodeBookkeeping(f + "/" + name)) continue;
        return std::string(name);
    }
    return std::nullopt;
}

// Hands the conversation to a terminal. Everything that can prevent this is checked before the
// helper is told to stop, so a refusal leaves the conversation where it was.
void VelmorAgentChat::openInTerminal(const VelmorEntry& entry) {
    auto command = handOff(entry);
    if (!command) return;
    // While an answer is still running nothing happens, and no problem is shown.
    if (m_deps.answerRunning && m_deps.answerRunning()) return;
    if (auto made = agentMade(command->folder, scratch())) {
        m_terminalProblem = "Your AI left " + *made +
                            " in Velmor's scratch folder; your own Claude Code would load it. Velmor did not "
                            "open a terminal.";
        emit changed();
        return;
    }
    if (!m_deps.runTerminal) {
        // Nothing could open it: the conversation stays the helper's.
        m_terminalProblem = TerminalCommand::kNoTerminal;
        emit changed();
        return;
    }
    // The helper lets go before the terminal starts, so that the two do not carry on the same
    // conversation at once; true marks the stop as a hand-off.
    if (m_deps.link) m_deps.link->chatStop("chat-" + today(), true);
    // Cleared before runTerminal is called: done afterwards, it would wipe out a failure reported
    // during the call.
    m_terminalProblem.reset();
    emit changed();
    std::vector<std::string> args = {"terminal", "--folder", command->folder};
    // Three arguments mean that handOff added a session, and the third is its id.
    if (command->arguments.size() == 3) {
        args.push_back("--resume");
        args.push_back(command->arguments[2]);
    }
    // The terminal's callbacks can arrive after this object is gone; the weak pointer lets fail
    // notice that and leave the members alone.
    std::weak_ptr<bool> alive = m_alive;
    auto fail = [this, alive] {
        if (alive.expired()) return;
        m_terminalProblem = TerminalCommand::kNoTerminal;
        emit changed();
    };
    m_deps.runTerminal(
        args,
        [fail](const std::string& line) {
            // Other output lines are ignored. A refusal may be followed by a non-zero status, in
            // which case fail runs twice and sets the same sentence again.
            if (line.find("REFUSED") == std::string::npos) return;
            appendAppLog("Velmor chat: no terminal opened: " + line.substr(0, 300));
            fail();
        },
        [fail](int status) {
            if (status == 0) return;
            appendAppLog("Velmor chat: the terminal hand-off ended with status " + std::to_string(status));
            fail();
        });
}

}  // namespace velmor
