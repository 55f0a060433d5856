#pragma once
// One "velmor-runner: TAIL " line of the runner's agent list: base64 of a JSON object with the
// session id, its Claude Code configuration folder and the compact transcript records. Text that
// is not base64 or JSON, or a missing session id, give an error and change nothing; records that
// are missing, not a list, or a list holding anything but records count as none.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/sessions/TranscriptRecord.h"
#include "shared/core/Status.h"

namespace velmor {

struct TranscriptTail {
    static constexpr std::string_view kPrefix = "velmor-runner: TAIL ";
    // A tail line bigger than this is refused: the runner bounds what it sends.
    static constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

    std::string session;
    std::optional<std::string> config;    // only an absolute folder
    std::vector<TranscriptRecord> lines;  // their texts are in `texts`
    // The records' texts one after another, unescaped; moving the tail leaves them in place.
    std::unique_ptr<char[]> texts;

    // The line with or without its prefix.
    static Result<TranscriptTail> decode(std::string_view line);
    // The JSON object the base64 carries, walked straight into its records: every value is read
    // through, and only the members the replay uses are copied out.
    static Result<TranscriptTail> fromJson(std::string_view json);
};

}  // namespace velmor
