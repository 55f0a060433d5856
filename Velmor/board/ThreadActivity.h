#pragma once
// What one terminal session did in its current turn: the prompt, when the turn began and ended,
// the newest 40 tool steps and the turn's counters. A plain value; the board changes it on the
// main thread and readers take copies.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Velmor/board/BoardTime.h"
#include "Velmor/board/ThreadStep.h"
#include "shared/core/Status.h"

namespace velmor {

struct ThreadActivity {
    static constexpr std::size_t kMaxSteps = 40;
    static constexpr std::size_t kMaxDetailLines = 12;
    static constexpr std::size_t kMaxPromptChars = 4000;

    std::optional<std::string> prompt;
    std::optional<BoardTime> turnStarted;
    std::optional<BoardTime> turnEnded;
    std::vector<ThreadStep> steps;
    std::int64_t stepCount = 0;
    std::int64_t editCount = 0;
    std::int64_t failCount = 0;
    std::set<StepKind> seenKinds;
    std::int64_t nextId = 0;

    bool operator==(const ThreadActivity&) const = default;

    void begin(std::string_view prompt, BoardTime now);
    void started(const std::string& tool, const std::string& label, BoardTime now, bool helper);
    void finished(const std::string& tool, std::int64_t added, std::int64_t removed);
    void failed(const std::string& tool, bool helper);
    void note(const std::string& tool, const std::vector<std::string>& detail);
    void ended(BoardTime now);
    void remember(std::string_view prompt);
    std::vector<ThreadStep> recent() const;

    // Prompts written by the machinery around Claude Code rather than by the person.
    static bool isBackground(std::string_view text);

    // JSON with keys equal to the field names; dates as seconds since 2001, as wire records write them.
    nlohmann::json toJson() const;
    static Result<ThreadActivity> fromJson(const nlohmann::json& value);

private:
    void openTurn(BoardTime now);
    static std::optional<std::string> accepted(std::string_view text);
};

}  // namespace velmor
