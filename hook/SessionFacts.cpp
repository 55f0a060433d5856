/*
 * Gathers facts about a session from the process table, a transcript and a job's state file, and
 * answers with an empty optional when one cannot be had. The file look-ups share two helpers, one
 * that opens only regular files and one that reads a bounded slice; the text then goes through
 * RelayJson and is cut to kMaxCharacters clusters. The terminal walk climbs from parent to parent,
 * turning tty numbers into paths and matching names against the known hosts. No state is kept
 * between calls, so they may come in any order.
 */
#include "hook/SessionFacts.h"

#include "shared/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "hook/GraphemeCut.h"
#include "hook/RelayJson.h"
#include "shared/hook/HookHosts.h"

namespace velmor {
namespace {

// Major numbers of the Unix 98 pseudo-terminal slaves.
constexpr unsigned kPtsFirstMajor = 136;
// Majors 136 to 143 are accepted, and each stands for 256 terminals when the path's number is
// computed.
constexpr unsigned kPtsMajorCount = 8;

// Opens a regular file for reading without following a final link and without blocking on a
// fifo or device; -1 otherwise.
int openRegular(const std::string& path) {
    if (path.empty()) return -1;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st {};
    // The type is checked on the open descriptor rather than on the path, so the file checked is
    // the file that is read later.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return fd.release();
}

// Reads up to `limit` bytes starting at `offset`.
std::string readUpTo(int fd, off_t offset, std::size_t limit) {
    std::string out;
    out.resize(limit);
    std::size_t have = 0;
    while (have < limit) {
        // pread may give less than asked, so the loop goes on until the limit, the end of the file
        // or an error. An error keeps what was read before it; the caller sees only a shorter
        // text.
        const ssize_t n = ::pread(fd, out.data() + have, limit - have, offset + static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}

// Walks the lines from last to first, so the newest match wins and older lines are not parsed. A
// first line cut by the read window comes last and normally fails to parse, which skips it.
std::optional<std::string> titleOfType(std::string_view text, std::string_view type, std::string_view key) {
    std::size_t end = text.size();
    while (end > 0) {
        // For "a\nb" the first round finds the break at 1, takes "b" and sets end to 1; the second
        // finds none, takes "a" and sets end to 0, which stops the loop.
        std::size_t start = text.rfind('\n', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        const std::string_view line = text.substr(start, end - start);
        end = start == 0 ? 0 : start - 1;
        if (line.empty()) continue;
        // Any spelling of a title entry holds the word or an escape; other lines skip the parse.
        if (line.find("title") == std::string_view::npos && line.find("\\u") == std::string_view::npos)
            continue;
        auto json = RelayJson::parse(line);
        if (!json || !json->isObject() || json->stringValue("type") != type) continue;
        auto title = json->stringValue(key);
        // An empty title does not end the search; an older entry may still give one.
        if (!title || title->empty()) continue;
        return GraphemeCut::firstClusters(*title, SessionFacts::kMaxCharacters);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SessionFacts::ptsPath(unsigned long ttyNumber) {
    // The major number sits in bits 8 to 19; the minor is the low byte plus the bits from 20 up.
    // 0x8801 gives major 136 and minor 1, so /dev/pts/1; 0x8900 gives major 137 and minor 0, so
    // /dev/pts/256.
    const unsigned major = (ttyNumber >> 8) & 0xFFF;
    const unsigned minor = (ttyNumber & 0xFF) | ((ttyNumber >> 12) & 0xFFF00);
    if (major < kPtsFirstMajor || major >= kPtsFirstMajor + kPtsMajorCount) return std::nullopt;
    // Pseudo-terminals above 255 continue in the minor number of the first major.
    std::string path = "/dev/pts/" + std::to_string((major - kPtsFirstMajor) * 256 + minor);
    // The minor can fill 20 bits, so the number may reach seven digits, which isPtsPath refuses.
    if (!isPtsPath(path)) return std::nullopt;
    return path;
}

bool SessionFacts::isPtsPath(std::string_view path) {
    constexpr std::string_view prefix = "/dev/pts/";
    if (path.substr(0, prefix.size()) != prefix) return false;
    const std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 6) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

bool SessionFacts::isKnownHost(std::string_view processName) {
    return hookhosts::find(processName) != nullptr;
}

TerminalFacts SessionFacts::terminal(const ProcessTable& table, pid_t start, bool wantTty, bool wantHost) {
    TerminalFacts facts;
    pid_t pid = start;
    for (int level = 0; level < kHostDepth; ++level) {
        // Both searches share one walk. The tty search closes after levels 0 to 7 while the host
        // search may go on to level 15, and the walk ends as soon as neither is open.
        const bool ttyOpen = wantTty && !facts.tty && level < kTtyDepth;
        const bool hostOpen = wantHost && !facts.host;
        if (!ttyOpen && !hostOpen) break;
        auto entry = table.entry(pid);
        if (!entry) break;
        if (ttyOpen) facts.tty = ptsPath(entry->ttyNumber);
        if (hostOpen && isKnownHost(entry->name)) facts.host = HostProcess{entry->name, pid};
        // Tested only after the entry was used, so a process directly below pid 1 can still give
        // the tty or the host.
        if (entry->parent <= 1) break;
        pid = entry->parent;
    }
    return facts;
}

std::optional<std::string> SessionFacts::titleFromLines(std::string_view text) {
    // A custom title anywhere in the text beats a newer "ai-title", since the second scan runs
    // only when the first finds nothing.
    if (auto t = titleOfType(text, "custom-title", "customTitle")) return t;
    return titleOfType(text, "ai-title", "aiTitle");
}

std::optional<std::string> SessionFacts::title(const std::string& transcriptPath) {
    const UniqueFd fd(openRegular(transcriptPath));
    if (fd.get() < 0) return std::nullopt;
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) size = 0;
    const off_t window = static_cast<off_t>(kTitleWindowBytes);
    // A 10 MiB transcript is read from 6 MiB on; one of 4 MiB or less is read from its start.
    const off_t from = size > window ? size - window : 0;
    // The file may grow while it is read; the window stays 4 MiB.
    return titleFromLines(readUpTo(fd.get(), from, kTitleWindowBytes));
}

std::optional<std::string> SessionFacts::jobName(const std::string& statePath) {
    const UniqueFd fd(openRegular(statePath));
    if (fd.get() < 0) return std::nullopt;
    // A longer file is cut at the limit, which normally leaves incomplete JSON and so no name.
    auto json = RelayJson::parse(readUpTo(fd.get(), 0, kJobStateLimitBytes));
    if (!json || !json->isObject()) return std::nullopt;
    auto name = json->stringValue("name");
    if (!name) return std::nullopt;
    // This is a view into *name, which has to outlive it.
    const std::string_view trimmedName = trimmed(*name);
    if (trimmedName.empty()) return std::nullopt;
    return GraphemeCut::firstClusters(trimmedName, kMaxCharacters);
}

std::string_view SessionFacts::trimmed(std::string_view text) {
    // Unicode white space and line breaks as UTF-8 sequences, ASCII ones first.
    static constexpr std::string_view kSpaces[] = {
        " ",
        "\t",
        "\n",
        "\v",
        "\f",
        "\r",
        "\xC2\x85",
        "\xC2\xA0",
        "\xE1\x9A\x80",
        "\xE2\x80\x80",
        "\xE2\x80\x81",
        "\xE2\x80\x82",
        "\xE2\x80\x83",
        "\xE2\x80\x84",
        "\xE2\x80\x85",
        "\xE2\x80\x86",
        "\xE2\x80\x87",
        "\xE2\x80\x88",
        "\xE2\x80\x89",
        "\xE2\x80\x8A",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "\xE2\x80\xAF",
        "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    auto stripFront = [&] {
        for (auto s : kSpaces)
            if (text.substr(0, s.size()) == s) {
                text.remove_prefix(s.size());
                return true;
            }
        return false;
    };
    // Each sequence begins with a UTF-8 lead byte, so in valid text a match at the end is a whole
    // character and not the tail of another.
    auto stripBack = [&] {
        for (auto s : kSpaces)
            if (text.size() >= s.size() && text.substr(text.size() - s.size()) == s) {
                text.remove_suffix(s.size());
                return true;
            }
        return false;
    };
    while (stripFront()) {
    }
    while (stripBack()) {
    }
    return text;
}

}  // namespace velmor
