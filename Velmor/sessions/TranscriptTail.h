#pragma once
// One "velmor-runner: TAIL " line of the runner's agent list: base64 of a JSON object with the
// session id, its Claude Code configuration folder and the compact transcript records. Text that
// is not base64 or JSON, or a missing session id, give an error and change nothing; records that
// are missing or not a list count as none.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/core/Status.h"

namespace velmor {

struct TranscriptTail {
    static constexpr std::string_view kPrefix = "velmor-runner: TAIL ";
    // A tail line bigger than this is refused: the runner bounds what it sends.
    static constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

    std::string session;
    std::optional<std::string> config;  // only an absolute folder
    nlohmann::json lines = nlohmann::json::array();

    // The line with or without its prefix.
    static Result<TranscriptTail> decode(std::string_view line);
    // The JSON object the base64 carries.
    static Result<TranscriptTail> fromJson(std::string_view json);
};

}  // namespace velmor
