#pragma once
// One snoozed card, kept in the settings as one compact JSON object from identifier to record
// {"id","kind","name","text","at"[,"title"]}. Records are read one by one: a broken record drops
// only itself. Only records due later than an hour before now count. Any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct ReminderLater {
    static constexpr double kSnoozeSeconds = 600;
    static constexpr double kFreshSeconds = 3600;

    std::string id;
    std::string kind;  // "care"; anything else is a job reminder
    std::string name;
    std::string text;
    double at = 0;  // seconds since 1970, with its fraction
    std::optional<std::string> title;

    bool operator==(const ReminderLater&) const = default;

    bool isCare() const { return kind == "care"; }

    static std::map<std::string, ReminderLater> decode(std::string_view json, double now);
    static std::string encode(const std::map<std::string, ReminderLater>& laters);
};

}  // namespace velmor
