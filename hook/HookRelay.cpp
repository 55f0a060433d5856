/*
 * Turns one hook event into one JSON line for a Unix socket and, for permission requests and
 * questions, turns the reply into the text to print. run() parses the event, gathers its own
 * members in a list, picks the socket candidates and hands the built message to answer(), which
 * connects, sends and, when asked to, waits. The order in run() matters: the process walk is
 * skipped when no socket file was found, and the question branch returns before the terminal and
 * title are added. A HookRelay keeps no state between calls; what is looked up lives in run()'s
 * locals.
 */
#include "hook/HookRelay.h"

#include "shared/files/UniqueFd.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "hook/SessionFacts.h"
#include "platform/places/Places.h"

namespace velmor {
namespace {

// A variable that is set but empty gives an empty view, not nullopt, and callers rely on that
// difference. The view points into the map's string, so it must not outlive `env`.
std::optional<std::string_view> envValue(const HookEnvironment& env, std::string_view name) {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return std::string_view(it->second);
}

// A relative or empty value counts as not set: "run/me" gives nothing, "/run/me" is returned as a
// copy.
std::optional<std::string> absoluteEnv(const HookEnvironment& env, std::string_view name) {
    auto v = envValue(env, name);
    if (!v || v->empty() || v->front() != '/') return std::nullopt;
    return std::string(*v);
}

// Empty when getcwd fails, for example because the folder was removed; run() then sends an empty
// string as the folder.
std::string currentDirectory() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return {};
    return buf;
}

// Keeps the last character even when it is a slash, so "///" becomes "/" and not an empty path.
// "/a/b//" becomes "/a/b".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The Claude Code background job the event runs in: the name of the folder CLAUDE_JOB_DIR names,
// when that folder sits directly in the Claude Code folder's "jobs" (plain string comparison,
// no links resolved) and is not hidden.
std::optional<std::string> backgroundJob(const HookEnvironment& env, const std::string& home) {
    auto jobDir = envValue(env, "CLAUDE_JOB_DIR");
    if (!jobDir || jobDir->empty()) return std::nullopt;
    // A CLAUDE_CONFIG_DIR that is set but empty still wins over the home folder. The string is
    // kept in a local because `base` below is only a view of it.
    const std::string claudeDir = envValue(env, "CLAUDE_CONFIG_DIR")
                                      ? std::string(*envValue(env, "CLAUDE_CONFIG_DIR"))
                                      : home + "/.claude";
    std::string_view base = withoutTrailingSlashes(claudeDir);
    // The root is handled apart so that it gives "/jobs" and not "//jobs", which would match no
    // parent below. An empty folder gives the relative "jobs".
    const std::string jobsDir = base.empty() ? "jobs" : base == "/" ? "/jobs" : std::string(base) + "/jobs";

    const std::string_view dir = withoutTrailingSlashes(*jobDir);
    const auto slash = dir.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view last = dir.substr(slash + 1);
    // For "/home/u/.claude/jobs/ab12/" the last part is "ab12" and the parent
    // "/home/u/.claude/jobs". A slash at position 0 would leave an empty parent, so the root is
    // named outright.
    const std::string_view parent =
        slash == 0 ? std::string_view("/") : withoutTrailingSlashes(dir.substr(0, slash));
    // The last part is empty when the variable is just "/".
    if (last.empty() || last.front() == '.' || parent != jobsDir) return std::nullopt;
    return std::string(last);
}

// Adding 0.5 rounds to the nearest microsecond, so a product that lands just under a whole number
// is not cut down by one. This holds for values of zero or more.
timeval toTimeval(double seconds) {
    // Whole seconds and the rest in microseconds: 0.3 s is 0 s and 300,000 µs.
    const long long micros = static_cast<long long>(seconds * 1e6 + 0.5);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return tv;
}

// The message: every member of the event except those the relay sets, then the relay's own.
std::string buildMessage(const RelayJson& event,
                         const std::vector<std::pair<std::string, std::string>>& added) {
    // The values in `added` are JSON text already and are pasted as they are; only their keys get
    // quoted here. The event {"cwd":"","n":1} with cwd "/x" added becomes {"n":1,"cwd":"/x"}.
    std::string out = "{";
    for (const auto& m : event.members()) {
        const bool replaced =
            std::any_of(added.begin(), added.end(), [&](const auto& a) { return a.first == m.key; });
        if (replaced) continue;
        out += event.keyToken(m);
        out += ':';
        // The value is the event's own JSON text, not a decoded copy, so a number such as 1.50
        // keeps its digits.
        out += event.valueText(m);
        out += ',';
    }
    for (const auto& [key, value] : added) {
        RelayJson::appendString(out, key);
        out += ':';
        out += value;
        out += ',';
    }
    // Each member written leaves a comma behind it, and the last one must go. With no members
    // `out` is still "{" and nothing is removed.
    if (out.back() == ',') out.pop_back();
    out += '}';
    return out;
}

// The last line of a wait that ends without an answer; lost when the application is gone too.
void sendEnd(int fd, const char* why) {
    std::string line = "{";
    RelayJson::appendString(line, HookWire::kEndKey);
    line += ':';
    line += RelayJson::quoted(why);
    line += "}\n";
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Both arguments must be JSON text: the event name comes with its quotes, the decision is a whole
// object.
std::string permissionOutput(std::string_view eventName, std::string_view decision) {
    return std::string(R"({"hookSpecificOutput":{"hookEventName":)") + std::string(eventName) +
           R"(,"decision":)" + std::string(decision) + "}}\n";
}

}  // namespace

// Repeated folders are not filtered out; a path that occurs twice is simply tried twice.
std::vector<std::string> HookRelay::socketPaths(const HookEnvironment& env, const std::string& home,
                                                uid_t uid) {
    PlacesEnvironment placesEnv;
    placesEnv.home = home;
    placesEnv.uid = uid;
    placesEnv.xdgRuntimeDir = absoluteEnv(env, "XDG_RUNTIME_DIR");
    placesEnv.xdgStateHome = absoluteEnv(env, "XDG_STATE_HOME");
    std::vector<std::string> paths;
    for (bool debugBuild : {false, true}) {
        placesEnv.debugBuild = debugBuild;
        for (const auto& dir : Places(placesEnv).runtimeCandidates())
            paths.push_back(dir + "/" + Places::kHookSocketName);
    }
    return paths;
}

// The home and state folders stay unset, since only the system's runtime folders are asked for.
// That lets run() call this before any home lookup.
std::vector<std::string> HookRelay::systemSocketPaths(const HookEnvironment& env, uid_t uid) {
    PlacesEnvironment placesEnv;
    placesEnv.uid = uid;
    placesEnv.xdgRuntimeDir = absoluteEnv(env, "XDG_RUNTIME_DIR");
    std::vector<std::string> paths;
    for (const auto& dir : Places(placesEnv).systemRuntimeCandidates())
        paths.push_back(dir + "/" + Places::kHookSocketName);
    return paths;
}

// lstat looks at the link itself, so a symbolic link to a socket fails the S_ISSOCK test. The
// owner test keeps the event from going to another user's socket.
bool HookRelay::isUsableSocket(const std::string& path, uid_t uid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == uid;
}

// A candidate that fails at any step is passed over, and its descriptor is closed by UniqueFd. On
// success the descriptor is released, so the caller has to close it.
int HookRelay::connect(const std::vector<std::string>& paths, double timeout) const {
    for (const auto& path : paths) {
        if (!isUsableSocket(path, m_uid)) continue;
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) continue;
        // The timeouts are set before connecting because on Linux the send timeout also bounds a
        // connect that waits for room in the listener's queue.
        const timeval tv = toTimeval(timeout);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The extra byte is for the closing NUL. A path that does not fit is skipped, as a
        // shortened one would name a different file.
        if (path.size() + 1 > sizeof addr.sun_path) continue;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return fd.release();
    }
    return -1;
}

RelayJson HookRelay::answer(const std::string& message, double wait, const std::vector<std::string>& paths,
                            const std::function<std::vector<std::string>()>& more) const {
    static const RelayJson kEmpty = RelayJson::fromCompact("{}");
    // A message too large to send is known before connecting; the application never sees it.
    if (message.size() >= kMessageLimitBytes) return kEmpty;
    // `wait` also chooses the mode: above zero it is both the socket timeout and the time to wait
    // for a reply, otherwise the message is sent and nothing is read.
    const double timeout = wait > 0 ? wait : HookWire::kSendOnlyTimeoutSeconds;
    int fd = connect(paths, timeout);
    // `more` is called only after the first list has failed, which puts off the home lookup that
    // may hang behind it.
    if (fd < 0 && more) fd = connect(more(), timeout);
    if (fd < 0) return kEmpty;
    // From here on the descriptor is a plain int with no owner, so every return must go through
    // finish() or it leaks.
    auto finish = [fd](RelayJson result) {
        ::close(fd);
        return result;
    };

    std::string line = message;
    line += '\n';
    // send may take only part of the line; `sent` is the offset of the first byte still to go.
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return finish(kEmpty);
        sent += static_cast<std::size_t>(n);
    }
    if (wait <= 0) return finish(kEmpty);

    // The wait runs from the last data received, as the application's own limits assume.
    using SteadyClock = std::chrono::steady_clock;
    const auto limit = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(wait));
    auto lastData = SteadyClock::now();
    std::string reply;
    char chunk[4096];
    // The size is checked before a chunk is read, so a reply can pass the limit by at most one
    // chunk of 4096 bytes before the loop ends.
    while (reply.size() <= kReplyLimitBytes) {
        // Checked before the time, so a parent that is gone is reported as the session's end even
        // when the time has run out too.
        if (m_parentGone && m_parentGone()) {
            sendEnd(fd, HookWire::kSessionEnded);
            return finish(kEmpty);
        }
        const auto left = limit - (SteadyClock::now() - lastData);
        if (left <= SteadyClock::duration::zero()) {
            sendEnd(fd, HookWire::kGaveUp);
            return finish(kEmpty);
        }
        // The cast drops fractions: with 0.4 ms left it gives 0, and poll would return at once and
        // spin. Adding 1 makes it sleep. With 2500.7 ms left the slice is 2501, cut to 1000 when
        // the parent is being watched.
        long long sliceMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        if (m_parentGone) sliceMs = std::min<long long>(sliceMs, kParentCheckMs);
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(sliceMs));
        // EINTR is how the parent's death signal shows up here: the loop goes round and asks
        // m_parentGone at once.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // poll can report a descriptor as ready when a read would still block; MSG_DONTWAIT turns
        // that into another round, so the parent and time checks keep running.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // Zero means the other side closed the connection. What has arrived so far is still parsed
        // below.
        if (n <= 0) break;
        lastData = SteadyClock::now();
        reply.append(chunk, static_cast<std::size_t>(n));
        // Searching the new chunk is enough: a line break in an earlier one would have ended the
        // loop.
        if (std::memchr(chunk, '\n', static_cast<std::size_t>(n))) break;
    }
    // The closing line break counts as white space to the parser. An empty or half reply, or
    // further text after the object, fails and becomes "{}".
    auto json = RelayJson::parse(reply);
    if (!json || !json->isObject()) return finish(kEmpty);
    return finish(std::move(*json));
}

std::string HookRelay::run(std::string_view input, const std::vector<std::string>& arguments,
                           const HookEnvironment& env, const HomeLookup& homeLookup) const {
    // The reader of standard input stops one byte past this limit, so a cut-off event is dropped
    // here and not parsed as if it were whole.
    if (input.size() > kInputLimitBytes) return {};
    auto parsed = RelayJson::parse(input);
    if (!parsed || !parsed->isObject()) return {};
    const RelayJson& event = *parsed;
    // Sessions that Velmor itself started: the runner marks them by TERM_PROGRAM, and every run
    // the helper hosts carries its run tag.
    if (envValue(env, "TERM_PROGRAM") == HookWire::kRunnerTermProgram ||
        envValue(env, HookWire::kRunTagVariable))
        return {};

    // Pairs of a plain key and a value in JSON text. A key listed here replaces the event's own
    // member of that name, so the event's value must be tested first wherever it should win.
    std::vector<std::pair<std::string, std::string>> added;
    if (!event.value(HookWire::kTermProgram))
        added.emplace_back(HookWire::kTermProgram,
                           RelayJson::quoted(envValue(env, "TERM_PROGRAM").value_or("")));
    // There is no bundle identifier here: the host is the nearest known terminal or editor among
    // the relay's ancestors, looked up only when there is a socket to tell.
    const bool hostWanted = !event.value(HookWire::kBundleId);
    // Holds the home folder once it has been asked for. An empty answer is kept too, so an account
    // without one is not looked up again.
    std::optional<std::string> homeFolder;
    auto home = [&]() -> const std::string& {
        if (!homeFolder) homeFolder = homeLookup ? homeLookup() : std::string();
        return *homeFolder;
    };
    // A folder that is missing, empty or not a string is replaced by the relay's own current
    // folder.
    auto cwd = event.stringValue(HookWire::kCwd);
    if (!cwd || cwd->empty()) added.emplace_back(HookWire::kCwd, RelayJson::quoted(currentDirectory()));
    // The job folder is held against the home folder only when CLAUDE_CONFIG_DIR does not name
    // the Claude Code folder; an account without a home folder then has no job.
    const bool jobNeedsHome =
        !envValue(env, "CLAUDE_JOB_DIR").value_or("").empty() && !envValue(env, "CLAUDE_CONFIG_DIR");
    static const std::string kNoHome;
    std::optional<std::string> job;
    if (!jobNeedsHome || !home().empty()) job = backgroundJob(env, jobNeedsHome ? home() : kNoHome);
    if (job) {
        added.emplace_back(HookWire::kJob, RelayJson::quoted(*job));
        // A job was found only because CLAUDE_JOB_DIR is set, so the dereference holds. For job
        // "ab12" the file is ".../jobs/ab12/state.json".
        const std::string stateFile =
            std::string(withoutTrailingSlashes(*envValue(env, "CLAUDE_JOB_DIR"))) + "/state.json";
        if (auto name = SessionFacts::jobName(stateFile))
            added.emplace_back(HookWire::kJobName, RelayJson::quoted(*name));
    }

    const bool questionMode = std::find(arguments.begin(), arguments.end(), "--ask") != arguments.end();
    // A missing tool name is an empty optional and compares unequal, so it ends here too, before
    // any socket is looked for.
    if (questionMode && event.stringValue(HookWire::kToolName) != HookWire::kAskUserQuestionTool) return {};
    // The usual socket sits in a runtime folder the system gives; the home folder is looked up
    // only when none is there, or when the one there takes no connection.
    auto usable = [&](const std::vector<std::string>& candidates) {
        // This looks only at the files and connects to nothing. A socket file can remain after its
        // listener has gone, which is why `more` is kept as a second try.
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const auto& p) { return isUsableSocket(p, m_uid); });
    };
    auto allPaths = [&] {
        return home().empty() ? std::vector<std::string>() : socketPaths(env, home(), m_uid);
    };
    std::vector<std::string> paths = systemSocketPaths(env, m_uid);
    bool socketFound = usable(paths);
    std::function<std::vector<std::string>()> more;
    if (socketFound) {
        // The lambda holds references to locals of this call, so `more` must not be kept beyond
        // it. In the other branch it stays empty, because `paths` is the full list already.
        more = allPaths;
    } else {
        paths = allPaths();
        socketFound = usable(paths);
    }

    TerminalFacts facts;
    if (socketFound) facts = SessionFacts::terminal(m_processes, m_parent, !questionMode, hostWanted);
    if (hostWanted) {
        // With no host found the name is still sent, as an empty string, but the process id is
        // left out.
        added.emplace_back(HookWire::kBundleId,
                           RelayJson::quoted(facts.host ? facts.host->name : std::string()));
        if (facts.host) added.emplace_back(HookWire::kHostPid, std::to_string(facts.host->pid));
    }

    if (questionMode) {
        added.emplace_back(HookWire::kKind, RelayJson::quoted(HookWire::kAskUserQuestionKind));
        const RelayJson reply =
            answer(buildMessage(event, added), HookWire::kQuestionWaitSeconds, paths, more);
        // No reply, a timeout and any other decision all end here with nothing printed.
        if (reply.stringValue(HookWire::kDecisionKey) != HookWire::kAnswer) return {};
        // The output repeats the event's own questions beside the answers, with "[]" when the tool
        // input has none. The tool input is cut from text already parsed, which is what
        // fromCompact needs.
        std::string questions = "[]";
        if (auto input = event.value(HookWire::kToolInput); input && input->front() == '{') {
            const RelayJson toolInput = RelayJson::fromCompact(*input);
            if (auto q = toolInput.value("questions")) questions = std::string(*q);
        }
        const std::string answers = std::string(reply.value(HookWire::kAnswersKey).value_or("{}"));
        return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
               R"("updatedInput":{"questions":)" +
               questions + R"(,"answers":)" + answers + "}}}\n";
    }

    if (facts.tty) added.emplace_back(HookWire::kTty, RelayJson::quoted(*facts.tty));
    const auto eventName = event.stringValue(HookWire::kEventName);
    // The transcript is consulted for a title at these four events only. A missing path is passed
    // on as empty text.
    if (eventName == "Stop" || eventName == "StopFailure" || eventName == "SessionStart" ||
        eventName == "UserPromptSubmit") {
        if (auto title = SessionFacts::title(event.stringValue(HookWire::kTranscriptPath).value_or("")))
            added.emplace_back(HookWire::kTitle, RelayJson::quoted(*title));
    }

    // A wait of 0 makes answer() return after sending, and its result is dropped because nothing
    // is printed for these events.
    if (eventName != "PermissionRequest") {
        answer(buildMessage(event, added), 0, paths, more);
        return {};
    }
    const RelayJson reply = answer(buildMessage(event, added), HookWire::kPermissionWaitSeconds, paths, more);
    const auto decision = reply.stringValue(HookWire::kDecisionKey);
    // The name equals "PermissionRequest" here, so the member exists. value() gives it with its
    // quotes, as permissionOutput expects.
    const std::string_view nameText = *event.value(HookWire::kEventName);
    if (decision == HookWire::kAllow) return permissionOutput(nameText, R"({"behavior":"allow"})");
    if (decision == HookWire::kAlways) {
        // The event's own suggestions go back unchanged as the permissions to update, or "[]" when
        // it carries none.
        const std::string suggestions =
            std::string(event.value(HookWire::kPermissionSuggestions).value_or("[]"));
        return permissionOutput(nameText, R"({"behavior":"allow","updatedPermissions":)" + suggestions + "}");
    }
    if (decision == HookWire::kDeny)
        return permissionOutput(nameText, std::string(R"({"behavior":"deny","message":)") +
                                              RelayJson::quoted(HookWire::kDenyMessage) + "}");
    return {};
}

}  // namespace velmor
