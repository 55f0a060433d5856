#pragma once
// The pure rules of reminders: which reminder jobs are due in the coming week and when, whether a
// title says nearly what the text says, which moment of the character suits the words, how a late
// reminder is labelled and what a desktop notice for one says. No state, no files, no settings.
// Moments are seconds since 1970. Any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/timezone.h>

#include "Velmor/character/VelmorMoment.h"
#include "Velmor/schedule/VelmorScheduleState.h"
#include "Velmor/schedule/VelmorScheduledJob.h"

namespace velmor {

struct VelmorReminderPlan {
    static constexpr int kMostPending = 64;
    static constexpr double kHorizonSeconds = 604800;

    struct Occurrence {
        std::string job;
        std::string text;  // as stored, not trimmed
        double date = 0;
        std::optional<std::string> title;

        bool operator==(const Occurrence&) const = default;
    };

    // Whether a notice about to show while the app runs shows as a banner and plays its sound.
    struct Presentation {
        bool banner = false;
        bool sound = false;

        bool operator==(const Presentation&) const = default;
    };

    struct Notice {
        std::string title;
        std::string body;

        bool operator==(const Notice&) const = default;
    };

    // At most 64 due times after `now` of the on, not-done reminder jobs with words, each job at
    // most seven days ahead (a one-shot `at` at any distance), ordered by time then job name.
    static std::vector<Occurrence> occurrences(
        const std::vector<VelmorScheduledJob>& jobs, const std::function<bool(const std::string&)>& isOn,
        const std::function<std::optional<double>(const std::string&)>& from, double now,
        const icu::TimeZone& zone);
    // The due times of the scheduled-job list's reminder jobs, as occurrences() gives them, for
    // the jobs the runner can take by name, with the list's own on switches and covered moments.
    static std::vector<Occurrence> due(const std::vector<VelmorScheduledJob>& jobs,
                                       const VelmorScheduleState& state, double now,
                                       const icu::TimeZone& zone);
    // The text and title of the reminder job `name`; none when no reminder job has that name or
    // it has no text.
    static std::optional<std::pair<std::string, std::optional<std::string>>> jobWords(
        const std::vector<VelmorScheduledJob>& jobs, const std::string& name);
    // A job name the runner can take as a plain argument.
    static bool safeJobName(std::string_view name);
    // At most 64 of the per-job lists: every job's next time before any job's second.
    static std::vector<Occurrence> deal(const std::vector<std::vector<Occurrence>>& lists);

    // Whether at least 70% of the counting words of `of` (repeats counted) are among those of
    // `text`; true when `of` has none. Not symmetric.
    static bool nearCopy(std::string_view text, std::string_view of);
    // The counting words: folded, split at anything not a letter, mark or number, small words out.
    static std::vector<std::u16string> words(std::string_view text);
    static VelmorMoment moment(std::string_view text);
    // "missed at HH:mm" in `zone`.
    static std::string missedLabel(double date, const icu::TimeZone& zone);
    static Notice notice(const std::optional<std::string>& title, const std::string& text);
};

}  // namespace velmor
