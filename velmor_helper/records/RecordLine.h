#pragma once
// One line of the spend record: a start, launch, finished turn, refusal or forgetting of a hosted
// conversation. JSON with sorted keys; absent optionals are left out; the three money fields and
// the stand-in flag use snake_case keys.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct RecordLine {
    std::string at;
    std::string day;
    std::string month;
    std::string event;
    std::optional<std::string> talk{};
    std::optional<std::string> life{};
    std::optional<std::string> folder{};
    std::optional<std::string> kind{};
    std::optional<std::string> session{};
    std::optional<std::string> how{};
    std::optional<std::string> status{};
    std::optional<double> costUSD{};
    std::optional<double> sessionTotalUSD{};
    std::optional<bool> standIn{};
    std::optional<double> replacesUSD{};
    std::optional<std::string> note{};
    bool operator==(const RecordLine&) const = default;
    nlohmann::json toJson() const;
    static std::optional<RecordLine> fromJson(const nlohmann::json& value);
    // One line of the file, decoded straight into the fields without building a JSON tree; the
    // same lines decode (and fail) as parsing them and calling fromJson would.
    static std::optional<RecordLine> fromText(std::string_view text);
};

}  // namespace velmor
