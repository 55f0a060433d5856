#pragma once
// One tool step under an answer and the kind of its tool: what the live turn builds from the
// helper's step events, what a stored message keeps, and what the step trail draws. Plain values,
// pure functions, any thread.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/runner/VelmorToolKind.h"
#include "shared/chat/ChatStepKind.h"

namespace velmor {

// The kind of a helper's step kind: the one mapping between the two vocabularies.
VelmorToolKind toolKindOfStep(ChatStepKind stepKind);
// A stored date: seconds since 2001-01-01 UTC; absent when not a number or beyond the clock.
std::optional<std::chrono::system_clock::time_point> wireDate(const nlohmann::json& value);
double storedSeconds(std::chrono::system_clock::time_point t);
// The record coder's form of a stored date, for every chat record that holds one.
struct StoredDateCoder {
    bool write(nlohmann::json& out, const std::chrono::system_clock::time_point& t) const;
    bool read(const nlohmann::json& in, std::chrono::system_clock::time_point& out) const;
};

struct VelmorChatStep {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string id, tool;
    VelmorToolKind kind = VelmorToolKind::Other;
    std::string text, detail;
    std::optional<std::string> skill;
    TimePoint started{};
    std::optional<TimePoint> ended;
    bool failed = false;

    bool operator==(const VelmorChatStep&) const = default;
    bool running() const { return !ended; }

    // One line on a run of steps ("Read 3 files · ran 2 commands · 1 failed"); empty for none.
    static std::string foldLine(const std::vector<VelmorChatStep>& steps);
    // A duration's short text: "9.5 s", "42 s", "1m 05s".
    static std::string format(double seconds);

    // Keys in field order; the optional ones only when present.
    nlohmann::ordered_json toJson() const;
    // Absent when a required key is missing, of the wrong type, or the kind is unknown.
    static std::optional<VelmorChatStep> fromJson(const nlohmann::json& object);
};

}  // namespace velmor
