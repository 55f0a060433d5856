/*
 * Takes the person to a session by raising the window it runs in, opening a terminal through a
 * runner run, or copying a command to paste. go() picks the route from the session's state; for a
 * background job the runner is first asked where it is shown, and its answer leads to that window,
 * to attach(), or to a note. Where attaching does not work out, fallback() copies the command. Run
 * results arrive through callbacks, possibly after the starting call has returned, so what they
 * share lives on the heap. Words for the person pass through say(), which goHere() redirects for
 * the length of one call.
 */
#include "Velmor/sessions/VelmorSessionForward.h"

#include <sstream>

#include "Velmor/board/HostDesktop.h"
#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/sessions/VelmorAgentList.h"
#include "shared/text/Uuid.h"

namespace velmor {

namespace {

// The empty check has to come before front(), which is undefined on an empty string.
bool absolute(const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
}

// Trailing slashes go first, so "/home/a/.claude/" gives ".claude" and not an empty name; "/"
// alone gives an empty one.
std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The VIEWER text before " root /", split at spaces.
std::vector<std::string> viewerPieces(const std::optional<std::string>& text) {
    std::string rest = text.value_or("");
    // The folder after " root /" may hold spaces and would split into false pieces, so it is cut
    // off first: "app a.b tty - root /w/my code" leaves app, a.b, tty and -.
    if (const auto root = rest.find(" root /"); root != std::string::npos) rest = rest.substr(0, root);
    std::vector<std::string> pieces;
    std::istringstream in(rest);
    for (std::string piece; std::getline(in, piece, ' ');) {
        // Two spaces in a row yield an empty piece; dropping it keeps the later words at the
        // positions viewerPlace() reads.
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace

VelmorSessionForward::VelmorSessionForward(Deps deps) : m_deps(std::move(deps)) {}

void VelmorSessionForward::say(const std::string& text) const {
    // While goHere() runs, several notes join into one text with spaces between, and `note` is not
    // called.
    if (m_saidHere) {
        *m_saidHere += (m_saidHere->empty() ? "" : " ") + text;
        return;
    }
    if (m_deps.note) m_deps.note(text);
}

std::string VelmorSessionForward::goHere(const BoardSession& session) {
    std::string said;
    // This points at a local, so it is cleared before returning: a callback that speaks later
    // would otherwise write to a string that is gone.
    m_saidHere = &said;
    go(session);
    m_saidHere = nullptr;
    return said;
}

void VelmorSessionForward::log(const std::string& text) const {
    if (m_deps.log) {
        m_deps.log(text);
    } else {
        appendAppLog(text);
    }
}

// An unknown version counts as too old, so newer options are held back and not sent to a runner
// that may not know them.
bool VelmorSessionForward::gate(int version) const {
    const auto v = m_deps.runnerVersion ? m_deps.runnerVersion() : std::nullopt;
    return v && *v >= version;
}

VelmorSessionForward::Words VelmorSessionForward::configWords(
    const std::optional<std::string>& config) const {
    // With runner 36 or later, "/home/a/.claude-work" is passed on, while "/home/a/.claude" adds
    // no words, being taken as the default folder.
    if (gate(36) && absolute(config) && lastComponent(*config) != ".claude") return {"--config", *config};
    return {};
}

void VelmorSessionForward::takeMeTo(const std::string& id) {
    const auto it = m_deps.board->sessions().find(id);
    if (it == m_deps.board->sessions().end()) return;
    go(it->second);
}

void VelmorSessionForward::go(const BoardSession& session) {
    // An ended session skips the background route even if its host was a background one; it is
    // resumed in a terminal instead.
    if (!session.ended && session.host && session.host->isBackground()) {
        goToBackground(session.host->bundleId.substr(std::string_view(ClaudeHost::kBackgroundPrefix).size()),
                       session);
    } else {
        openInTerminal(session);
    }
}

// A live session with a window is raised, a live one that hooks made but without such a host gets
// a note, and the rest, ended or known just from the agent list, are resumed.
void VelmorSessionForward::openInTerminal(const BoardSession& session) {
    if (!session.ended && session.host && !session.host->isBackground()) {
        // Works on a copy, so filling in the folder leaves the session unchanged; a folder the
        // host already has wins.
        ClaudeHost host = *session.host;
        if (!host.cwd) host.cwd = session.cwd;
        if (!host.activate(*m_deps.desktop)) {
            say("Could not bring " + host.name + " forward. The session is still running there.");
        }
        return;
    }
    // Still open in a terminal Velmor cannot name: a resume there would start a second Claude Code
    // on the same conversation, so the person is told where to look instead.
    if (!session.ended && !session.fromAgentList) {
        say(kUnknownTerminal);
        return;
    }
    // rfind at position 0 is a starts-with test, so an empty or relative folder stops here, before
    // a run is started.
    if (!isUuid(session.id) || session.cwd.rfind("/", 0) != 0) {
        say("Velmor cannot open this session: Claude Code did not say which one it is.");
        return;
    }
    Words args = {"terminal", "--folder", session.cwd, "--resume", session.id};
    for (auto& w : configWords(session.configDir)) args.push_back(std::move(w));
    // Shared by both callbacks: once a REFUSED line has given its own reason, the failing exit
    // status adds no general note after it.
    auto refused = std::make_shared<bool>(false);
    // The run can outlive the forwarder; lock() fails once m_alive is gone, and the callback then
    // leaves `this` alone.
    std::weak_ptr<bool> alive = m_alive;
    const bool started = m_deps.run && m_deps.run(
                                           args,
                                           [this, alive, refused](const std::string& line) {
                                               if (line.find("REFUSED") == std::string::npos) return;
                                               *refused = true;
                                               if (alive.lock()) say(refusedWords(line));
                                           },
                                           [this, alive, refused](int status) {
                                               if (status != 0 && !*refused && alive.lock()) {
                                                   say("Could not open a terminal.");
                                               }
                                           });
    if (!started) say("Could not open a terminal: Velmor's helper is not installed.");
}

void VelmorSessionForward::goToBackground(const std::string& job, const BoardSession& session) {
    Words args = {"viewer", "--job", job};
    if (gate(37)) {
        // Unlike configWords(), this passes a folder named ".claude" as well.
        if (absolute(session.configDir)) args.insert(args.end(), {"--config", *session.configDir});
        if (session.cwd.rfind("/", 0) == 0) args.insert(args.end(), {"--folder", session.cwd});
    }
    // Stays empty when no VIEWER line comes, which viewerPlace() reads as Nothing, so a failed run
    // ends in attach(). If several come, the last one counts.
    auto viewer = std::make_shared<std::optional<std::string>>();
    std::weak_ptr<bool> alive = m_alive;
    const bool started =
        m_deps.run &&
        m_deps.run(
            args,
            [viewer](const std::string& line) {
                if (line.rfind(kViewerPrefix, 0) == 0) *viewer = line.substr(kViewerPrefix.size());
            },
            [this, alive, viewer, job, session](int) {
                if (!alive.lock()) return;
                const ViewerPlace place = viewerPlace(*viewer);
                if (place.kind == ViewerPlace::Kind::Elsewhere) {
                    say("This session is already open in another window. Velmor cannot tell which one.");
                } else if (place.kind == ViewerPlace::Kind::Nothing) {
                    attach(job, session.cwd, session.host, session.configDir);
                } else {
                    const ClaudeHost host = hostFor(place, *viewer, session);
                    log("Velmor sessions: " + job + " is open in " + host.name +
                        (viewerViaAgents(*viewer) ? " (agents view)" : ""));
                    if (!host.activate(*m_deps.desktop)) {
                        say("It is open in " + host.name + ", but Velmor could not bring it forward.");
                    }
                }
            });
    if (started) return;
    // No answer will come from a run that was not taken, so attaching is tried without knowing
    // where the job is shown.
    if (session.cwd.rfind("/", 0) == 0) {
        attach(job, session.cwd, session.host, session.configDir);
        return;
    }
    fallback(job, session.host, session.configDir);
}

void VelmorSessionForward::attach(const std::string& job, const std::string& folder,
                                  const std::optional<ClaudeHost>& host,
                                  const std::optional<std::string>& config) {
    if (folder.rfind("/", 0) != 0) {
        fallback(job, host, config);
        return;
    }
    Words args = {"terminal", "--folder", folder, "--attach", job};
    for (auto& w : configWords(config)) args.push_back(std::move(w));
    // An attach run holds what it needs until it ends, the forwarder included.
    const bool started = m_deps.run && m_deps.run(
                                           args, [](const std::string&) {},
                                           [this, job, host, config](int status) {
                                               // Any status but 0 means no terminal opened, and the
                                               // person gets the command to paste instead.
                                               if (status == 0) {
                                                   log("Velmor sessions: attach " + job + " opened");
                                                   return;
                                               }
                                               log("Velmor sessions: attach " + job + " refused (" +
                                                   std::to_string(status) + "), copied instead");
                                               fallback(job, host, config);
                                           });
    if (!started) fallback(job, host, config);
}

void VelmorSessionForward::fallback(const std::string& job, const std::optional<ClaudeHost>& host,
                                    const std::optional<std::string>& config) {
    // The result is not used: the command is prepared whether or not the window came forward.
    if (host) host->activate(*m_deps.desktop);
    std::string command = "claude attach " + job;
    if (absolute(config) && lastComponent(*config) != ".claude") {
        // Quoted for a shell, since the person pastes it into one; a control character is never copied.
        bool control = false;
        std::string quoted = "'";
        for (char c : *config) {
            // Without the cast, bytes of 0x80 and up would be negative where char is signed, and
            // an accented folder name would count as control characters.
            control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            // A single quote cannot be escaped inside single quotes, so it closes them, adds an
            // escaped quote and opens them again: it's becomes 'it'\''s'.
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        if (control) {
            // Returning here leaves the clipboard as it was.
            say("Velmor cannot open this session: its Claude Code folder has an unusable name.");
            return;
        }
        // Adds the closing quote. Job ab12 in "/home/a/.claude-work" gives
        // CLAUDE_CONFIG_DIR='/home/a/.claude-work' claude attach ab12.
        command = "CLAUDE_CONFIG_DIR=" + quoted + "' " + command;
    }
    m_deps.desktop->putOnClipboard(command);
    say("Could not open it in a terminal. Copied: " + command + ". Paste it in a terminal.");
}

// The first phrase found decides; a refusal with none of them gets the general words.
std::string VelmorSessionForward::refusedWords(const std::string& line) {
    if (line.find("no conversation") != std::string::npos) {
        return "Cannot open this session: Claude Code has no saved conversation for it here.";
    }
    if (line.find("not a Claude Code config folder") != std::string::npos) {
        return "Cannot open this session: its Claude Code folder is not in your home folder.";
    }
    if (line.find("not installed") != std::string::npos) {
        return "Cannot open this session: Claude Code is not installed.";
    }
    return "Could not open a terminal.";
}

VelmorSessionForward::ViewerPlace VelmorSessionForward::viewerPlace(const std::optional<std::string>& text) {
    const auto pieces = viewerPieces(text);
    ViewerPlace place;
    // An absent, empty or unrecognised answer keeps the default kind, Nothing, which sends the
    // caller on to attach().
    if (pieces.empty()) return place;
    if (pieces[0] == "elsewhere") {
        place.kind = ViewerPlace::Kind::Elsewhere;
        return place;
    }
    // On this system an application is named by its process name, which has no dot: a known host
    // name counts as well as an identifier.
    if (pieces.size() >= 2 && pieces[0] == "app" &&
        (pieces[1].find('.') != std::string::npos || ClaudeHost::knownName(pieces[1]))) {
        place.kind = ViewerPlace::Kind::App;
        place.bundleId = pieces[1];
        // A "-" means no terminal was named. "app a.b tty -" is still an App place, just without a
        // tty.
        if (pieces.size() >= 4 && pieces[2] == "tty" && pieces[3] != "-") place.tty = pieces[3];
    }
    return place;
}

bool VelmorSessionForward::viewerViaAgents(const std::optional<std::string>& text) {
    const auto pieces = viewerPieces(text);
    // Written as i + 1 < size, since size() - 1 would wrap to a huge number on an empty list. A
    // "via" at the very end has no word after it and counts as no.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i] == "via") return pieces[i + 1] == "agents";
    }
    return false;
}

// The place gives the application and its tty, the session gives the folder and, when its own host
// is the same application, the process id.
ClaudeHost VelmorSessionForward::hostFor(const ViewerPlace& place, const std::optional<std::string>& text,
                                         const BoardSession& session) const {
    ClaudeHost host;
    // An identifier that is not a known host serves as its own display name.
    if (const auto known = ClaudeHost::of("", place.bundleId)) {
        host = *known;
    } else {
        host.bundleId = place.bundleId;
        host.name = place.bundleId;
    }
    if (!viewerViaAgents(text)) host.cwd = session.cwd;
    if (host.isEditor()) {
        // An editor is given its window's folder in place of the session's, which may differ from
        // it.
        host.cwd.reset();
        const std::string all = text.value_or("");
        // Searches the raw text, since viewerPieces() drops this part. " root /" has seven
        // characters and six are skipped, so the path keeps its leading slash: " root /w/a" gives
        // "/w/a".
        if (const auto root = all.find(" root /"); root != std::string::npos)
            host.windowRoot = all.substr(root + 6);
    }
    if (place.tty) host.tty = ClaudeHost::validTTY(*place.tty);
    // The runner adds the host's pid where it found the process.
    if (session.host && session.host->bundleId == host.bundleId) host.pid = session.host->pid;
    return host;
}

}  // namespace velmor
