#pragma once
// The look-ups that tell the application more about a Claude Code session than its hook event
// says: the terminal the session runs in and the application hosting that terminal (from the
// relay's ancestors), the session's title (from the transcript) and a background job's name.
// Each gives a value or nothing, never fails loudly, and is bounded in what it reads.

#include <sys/types.h>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hook/ProcessTable.h"

namespace velmor {

struct HostProcess {
    std::string name;  // the ancestor's command name, for example "konsole"
    pid_t pid = 0;
};

struct TerminalFacts {
    std::optional<std::string> tty;  // "/dev/pts/N"
    std::optional<HostProcess> host;
};

class SessionFacts {
public:
    static constexpr int kTtyDepth = 8;
    // Terminal emulators sit above the shell, Claude Code and the hook's own shell, and sometimes
    // a multiplexer or an ssh hop; the walk for them goes a little further than for the tty.
    static constexpr int kHostDepth = 16;
    static constexpr std::size_t kTitleWindowBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kJobStateLimitBytes = 64 * 1024;
    static constexpr std::size_t kMaxCharacters = 120;

    // Walks up from `start` (the relay's parent): the first of at most kTtyDepth processes with a
    // pseudo-terminal gives the tty, the first of at most kHostDepth processes whose name is a
    // known terminal or editor gives the host. Stops early at a process whose parent is 1 or less.
    static TerminalFacts terminal(const ProcessTable& table, pid_t start, bool wantTty, bool wantHost);

    // "/dev/pts/N" for a tty_nr of a pseudo-terminal, else nothing.
    static std::optional<std::string> ptsPath(unsigned long ttyNumber);
    // True for "/dev/pts/" followed by one to six digits.
    static bool isPtsPath(std::string_view path);
    static bool isKnownHost(std::string_view processName);

    // The session title: the newest non-empty "custom-title" entry of the transcript's last
    // 4 MiB, else the newest "ai-title" one; at most 120 characters.
    static std::optional<std::string> title(const std::string& transcriptPath);
    static std::optional<std::string> titleFromLines(std::string_view text);

    // The job's name from its state.json (not followed through a link, at most 64 KiB read),
    // trimmed, at most 120 characters.
    static std::optional<std::string> jobName(const std::string& statePath);

    // Trims white space and line breaks (Unicode's, not only ASCII) from both ends.
    static std::string_view trimmed(std::string_view text);
};

}  // namespace velmor
