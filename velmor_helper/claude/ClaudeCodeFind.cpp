/*
 * Picks an installed executable and decides whether its version is high enough. `program` takes
 * the first candidate that passes its checks and reads a version from the resolved file name.
 * `tooOld` compares that version with `kOldest`, and runs the program for its answer only when the
 * name gave none. Those answers are kept in one map guarded by `g_askedLock`; everything else
 * works on its arguments and the file system.
 */
#include "velmor_helper/claude/ClaudeCodeFind.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "shared/process/ChildProcess.h"
#include "shared/text/UnicodeText.h"

namespace velmor::ClaudeCodeFind {

namespace {

using text::fromUtf8;
using text::isNumber;
using text::toUtf8;
using text::trimmedWhiteSpace;

constexpr const char* kShort = "Your Claude Code is too old for Velmor. In a terminal, run: claude update";
// Begins with a full stop because it is joined straight onto `kShort`, which ends without one.
constexpr const char* kInstallAgain =
    ". If it stays old, install it again, in a terminal: npm install -g @anthropic-ai/claude-code";

// Raw "--version" output by path and modification time; only grows, for the process's life.
std::mutex g_askedLock;
// The caller must hold `g_askedLock` for as long as it uses the map or an iterator into it.
std::map<std::string, std::string>& asked() {
    static std::map<std::string, std::string> map;
    return map;
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name needs at least one dot and may otherwise hold only numeric characters: "2.1.310"
// passes, "claude" and "2" do not.
bool isVersionName(const std::string& name) {
    if (name.find('.') == std::string::npos) return false;
    icu::UnicodeString text = fromUtf8(name);
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        if (c != '.' && !isNumber(c)) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

// The modification time is part of the key so that a program updated in place is asked again. A
// time of 12.500000 is written "12.5" and 12.000000 is written "12.0"; a file that cannot be read
// counts as time zero.
std::string cacheKey(const std::string& path) {
    struct stat st {};
    double seconds = 0.0;
    if (::stat(path.c_str(), &st) == 0)
        seconds = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    std::string number = text;
    // Always a fraction part, and no needless trailing zeros beyond the first.
    while (number.size() > 2 && number.back() == '0' && number[number.size() - 2] != '.') number.pop_back();
    return path + "@" + number;
}

// An empty HOME counts as unset; the user database is asked next, and "/" is the last resort.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `path --version` in a group of its own with a two-variable environment; SIGTERM after the
// first wait, SIGKILL after the grace, so a child that ignores the request cannot hang the check.
std::optional<std::string> askVersion(const std::string& path, const VersionWaits& waits) {
    auto out = ChildProcess::Pipe::make();
    if (!out) return std::nullopt;
    auto started = ChildProcess::start(
        {.program = path,
         .arguments = {path, "--version"},
         .environment = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", homeFolder()}},
         .descriptors = {{STDOUT_FILENO, out->write.get()}}});
    // While this process held its own write end, the reading below would not reach the end of the
    // output after the child had exited.
    out->write.reset();
    if (!started) return std::nullopt;
    ChildProcess& child = started.value();
    std::string text;
    auto start = std::chrono::steady_clock::now();
    // With the default waits SIGTERM goes out at 5 seconds and SIGKILL at 6, and a pipe that stays
    // silent is given up after 6.5. The flags make each signal go out once.
    bool termSent = false, killSent = false;
    char buffer[4096];
    while (true) {
        double elapsed = since(start);
        if (!termSent && elapsed >= waits.termSeconds) {
            child.signal(SIGTERM);
            termSent = true;
        }
        if (!killSent && elapsed >= waits.termSeconds + waits.killSeconds) {
            child.signal(SIGKILL);
            killSent = true;
        }
        pollfd p{out->read.get(), POLLIN, 0};
        // Wakes at least every 50 milliseconds, so the deadlines above are looked at even when
        // nothing is printed.
        int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            // A killed program whose grandchildren still hold the pipe ends the reading too.
            if (killSent && elapsed >= waits.termSeconds + waits.killSeconds + 0.5) break;
            continue;
        }
        ssize_t n = ::read(out->read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Beyond this size the output is still read but not kept, so a talkative child does not
        // block on a full pipe.
        if (text.size() < 65536) text.append(buffer, std::size_t(n));
    }
    out->read.reset();
    child.wait();
    return toUtf8(fromUtf8(text));
}

}  // namespace

std::vector<std::string> candidates(const std::string& home) {
    return {home + "/.local/bin/claude", home + "/.claude/local/claude", "/usr/local/bin/claude",
            "/usr/bin/claude"};
}

// A path without a slash is judged with the folder ".", and one directly under the root with "/".
// `stat` follows links, so it is the target that is judged. A failed `stat` counts as a refusal.
bool safe(const std::string& path) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    for (const std::string* p : {&path, static_cast<const std::string*>(&folder)}) {
        struct stat st {};
        if (::stat(p->c_str(), &st) != 0) return false;
        if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
        // These are the write bits of group and others: mode 0755 passes, 0775 and 0757 do not.
        if (st.st_mode & 0022) return false;
    }
    return true;
}

std::optional<AgentProgram> program(const std::string& home) {
    for (const auto& candidate : candidates(home)) {
        std::string path = candidate;
        // Resolving first makes the checks and the version name apply to the real file: a link
        // "claude" to ".../2.1.310" gives version "2.1.310". If it fails, the `stat` below decides
        // on the plain candidate. The buffer comes from malloc and must be freed.
        if (char* resolved = ::realpath(candidate.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
        struct stat st {};
        // A folder can have the execute bit as well, so the file must also be a regular one. A
        // candidate that fails is passed over and the search goes on.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
            continue;
        if (!safe(path)) continue;
        std::string name = lastComponent(path);
        return AgentProgram{path, isVersionName(name) ? name : "unknown"};
    }
    return std::nullopt;
}

// Reading stops at the first other character: "2.1.310 (Claude Code)" gives 2, 1, 310, while
// "v2.1.310" gives nothing.
std::optional<std::array<long long, 3>> numbers(std::string_view version) {
    icu::UnicodeString text = trimmedWhiteSpace(fromUtf8(version));
    std::vector<long long> found;
    std::string piece;
    bool pieceValid = true;
    // Empty pieces are skipped, so "2..1.3" reads as 2, 1, 3. At most 18 digits are converted,
    // which always fits a long long, so `stoll` cannot throw for overflow.
    auto endPiece = [&] {
        if (!piece.empty() && pieceValid && piece.size() <= 18) found.push_back(std::stoll(piece));
        piece.clear();
        pieceValid = true;
    };
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c == '.') {
            endPiece();
        } else if (isNumber(c)) {
            // Only ASCII digits convert; a piece holding another numeric character is dropped.
            if (c >= '0' && c <= '9')
                piece.push_back(char(c));
            else
                pieceValid = false, piece.push_back('x');
        } else {
            break;
        }
    }
    // The last piece has no dot after it and must be closed here.
    endPiece();
    if (found.size() < 3) return std::nullopt;
    return std::array<long long, 3>{found[0], found[1], found[2]};
}

std::optional<std::string> tooOld(std::string_view version, const std::string& path) {
    auto parts = numbers(version);
    // Arrays compare from the left, so 2.1.309 is too old while 2.2.0 is not, although its last
    // number is smaller.
    if (!parts || *parts >= kOldest) return std::nullopt;
    if (path.starts_with("/usr/local/")) return std::string(kShort) + kInstallAgain;
    return std::string(kShort);
}

std::optional<std::string> tooOld(const AgentProgram& program) {
    return tooOld(program, VersionWaits{});
}

// The lock is free while the program runs, so a slow answer does not hold up other threads. Two
// threads may therefore ask the same program at once; `emplace` keeps the first answer.
std::optional<std::string> tooOld(const AgentProgram& program, const VersionWaits& waits) {
    if (numbers(program.version)) return tooOld(program.version, program.url);
    std::string key = cacheKey(program.url);
    {
        std::lock_guard lock(g_askedLock);
        auto it = asked().find(key);
        if (it != asked().end()) return tooOld(it->second, program.url);
    }
    auto output = askVersion(program.url, waits);
    if (!output) return std::nullopt;
    // Only output with a readable version is kept, so a failed or cut-off attempt is repeated at
    // the next call.
    if (numbers(*output)) {
        std::lock_guard lock(g_askedLock);
        asked().emplace(key, *output);
    }
    return tooOld(*output, program.url);
}

}  // namespace velmor::ClaudeCodeFind
