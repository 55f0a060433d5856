#pragma once
// Replays the compact records of a Claude Code transcript's tail through the board's own turn
// events, so a session the hooks never reported shows the same steps, last command, last
// change, title and final line as one watched live. Records of a kind it does not know, of the
// wrong types or for unknown tool ids change nothing. Main thread.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/board/BoardSession.h"
#include "Velmor/sessions/TranscriptRecord.h"

namespace velmor {

namespace VelmorTranscript {

struct Read {
    ThreadActivity activity;
    std::optional<VelmorSessionRun> lastRun;
    std::optional<VelmorSessionChange> lastChange;
    std::set<std::string> changedFiles;
    std::optional<BoardTime> lastWork;
    std::optional<std::string> title;
    bool turnEnded = false;
    std::optional<std::string> finalLine;

    bool operator==(const Read&) const = default;
};

// `records` is the array of compact records; of `session` only the id and folder are read.
Read replay(const nlohmann::json& records, const BoardSession& session);
// The same records as read from a tail, replayed straight into the board's turn events.
Read replay(const std::vector<TranscriptRecord>& records, const BoardSession& session);

// An internet date-time ("2026-03-01T10:00:00Z", fractions and offsets allowed); none otherwise.
std::optional<BoardTime> readTime(std::string_view text);

}  // namespace VelmorTranscript
}  // namespace velmor
