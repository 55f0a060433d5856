#pragma once
// One reminder card as the bubble or a notice shows it, and what it is about. Plain values. The
// identifier is a prefix, "@" and a date-time with whole seconds and its offset in the local zone;
// it names the card, its desktop notice and its entries in the stored bookkeeping. A job name may
// hold "@" itself, so an identifier splits at its last "@": the time part never holds one.

#include <optional>
#include <string>
#include <string_view>

#include <unicode/timezone.h>

namespace velmor {

struct VelmorReminderKind {
    enum class Case { Reminder, Care };
    Case which = Case::Reminder;
    std::string name;  // the job's name, or the care item's key

    static VelmorReminderKind reminder(std::string job) { return {Case::Reminder, std::move(job)}; }
    static VelmorReminderKind care(std::string item) { return {Case::Care, std::move(item)}; }

    bool operator==(const VelmorReminderKind&) const = default;
};

struct VelmorReminderCard {
    std::string id;
    VelmorReminderKind kind;
    std::string text;
    std::optional<std::string> label;  // "missed at 09:05" on a late reminder
    std::optional<std::string> title;
    bool notified = false;  // a desktop notice was already posted while it waited

    bool operator==(const VelmorReminderCard&) const = default;
};

struct ReminderId {
    // "name@2026-03-01T09:30:00+01:00", "…Z" at offset zero; whole seconds.
    static std::string make(std::string_view prefix, double date, const icu::TimeZone& zone);
    // The date-time text alone, in the same form.
    static std::string dateText(double date, const icu::TimeZone& zone);

    struct Parts {
        std::string prefix;
        double date = 0;
    };
    // Splits at the last "@"; nothing when there is none or the time does not read.
    static std::optional<Parts> split(std::string_view id);
};

}  // namespace velmor
