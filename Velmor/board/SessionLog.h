#pragma once
// The session log "terminal-sessions.jsonl": one JSON line per finished turn, failed turn or ended
// session, appended and never rewritten, read by the Today home. Main thread only.

#include <string>

#include "Velmor/board/BoardSession.h"
#include "shared/core/Status.h"

namespace velmor {

class SessionLog {
public:
    static constexpr const char* kFileName = "terminal-sessions.jsonl";
    // Its reader looks only at the last 256 KiB; past 4 MiB the file is cut to its last 256 KiB of
    // whole lines, so it cannot grow without end.
    static constexpr std::size_t kTrimAbove = 4u << 20;
    static constexpr std::size_t kKeepBytes = 256u << 10;

    // `path` is the file; its folder is made (0700) before every write.
    explicit SessionLog(std::string path) : m_path(std::move(path)) {}
    // The application's log in its data folder.
    static std::string defaultPath();

    // The seven-member line of the session; nothing for a session without a folder.
    static std::string line(const BoardSession& session, BoardTime now);
    // `written`, when given, receives the line as it went to the file (without its newline).
    Status append(const BoardSession& session, BoardTime now, std::string* written = nullptr) const;
    // Cuts the file to its last whole lines within `keep` bytes when it is larger than `above`.
    Status trim(std::size_t above = kTrimAbove, std::size_t keep = kKeepBytes) const;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace velmor
