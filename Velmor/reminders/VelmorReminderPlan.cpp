/*
 * Turns scheduled reminder jobs into a capped, date-ordered list of coming occurrences, and
 * chooses the wording and mood of a reminder. due() drops unsuitable job names and wraps the
 * schedule state in two lookups for occurrences(), which gets one ascending list per job from
 * dueTimes() and has deal() merge them under a shared cap. On the wording side, notice() relies on
 * nearCopy(), which compares the word lists made by words(). No state is kept between calls: the
 * time, zone and schedule state come from the caller.
 */
#include "Velmor/reminders/VelmorReminderPlan.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>

#include <unicode/smpdtfmt.h>

#include "Velmor/core/VelmorDates.h"
#include "Velmor/schedule/VelmorSchedule.h"
#include "shared/text/UnicodeText.h"

namespace velmor {
namespace {

// Entries must be lower case, because words() looks them up after folding the text.
const std::set<std::u16string>& smallWords() {
    static const std::set<std::u16string> words{u"to", u"the",  u"a",   u"an", u"my",
                                                u"me", u"your", u"you", u"i",  u"please"};
    return words;
}

// The length is passed explicitly because an ICU buffer need not end in a zero.
std::u16string u16(const icu::UnicodeString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

// Only space separators and tabs; a line break counts as words.
bool onlySpaces(const std::string& utf8) {
    // Empty text also gives true, so occurrences() skips a job with nothing to say.
    const icu::UnicodeString s = text::fromUtf8(utf8);
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        if (c != 0x09 && u_charType(c) != U_SPACE_SEPARATOR) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

// Lists one job's times later than `now`, ascending, by stepping `base` from one candidate to the
// next. The caller must have checked that job.text is set, since it is dereferenced here.
std::vector<VelmorReminderPlan::Occurrence> dueTimes(const VelmorScheduledJob& job,
                                                     const std::optional<double>& from, double now,
                                                     const icu::TimeZone& zone) {
    std::vector<VelmorReminderPlan::Occurrence> list;
    const double start = from.value_or(now);
    // An interval job never starts more than one interval back, which avoids stepping through a
    // long absence. With interval 600, now 1900 and `from` 1000, base is 1300: candidate 1900 is
    // not later than now, so 2500 is the first listed. With `from` 1500 the first is 2100.
    const double lower =
        job.interval ? now - static_cast<double>(*job.interval) : -std::numeric_limits<double>::infinity();
    double base = std::max(start, lower);
    // A zero interval would leave base where it is and loop forever, so only positive ones count
    // as periodic.
    const bool periodic = job.interval && *job.interval > 0;
    while (true) {
        std::optional<double> candidate;
        if (job.at) {
            auto at = VelmorSchedule::date(*job.at);
            // An unreadable date, or one at or before the covered time, ends the list empty.
            if (!at || !(*at > base)) break;
            candidate = at;
        } else if (periodic) {
            candidate = base + static_cast<double>(*job.interval);
        } else {
            // The earliest next match among all calendar entries wins; the others are found again
            // from the new base in later rounds.
            for (const auto& entry :
                 job.calendar.value_or(std::vector<VelmorScheduledJob::CalendarEntry>{})) {
                auto next = VelmorSchedule::next(entry, base, zone);
                if (next && (!candidate || *next < *candidate)) candidate = next;
            }
            if (!candidate) break;
        }
        // The horizon bounds repeating jobs only; a one-time job is listed however far ahead it
        // lies.
        if (!job.at && *candidate > now + VelmorReminderPlan::kHorizonSeconds) break;
        base = *candidate;
        // Candidates already past move base forward without being listed.
        if (*candidate > now) list.push_back({job.name, *job.text, *candidate, job.title});
        // One job never needs more than the shared cap, as deal() could not use the rest.
        if (job.at || list.size() >= static_cast<std::size_t>(VelmorReminderPlan::kMostPending)) break;
    }
    return list;
}

}  // namespace

std::vector<VelmorReminderPlan::Occurrence> VelmorReminderPlan::occurrences(
    const std::vector<VelmorScheduledJob>& jobs, const std::function<bool(const std::string&)>& isOn,
    const std::function<std::optional<double>(const std::string&)>& from, double now,
    const icu::TimeZone& zone) {
    std::vector<const VelmorScheduledJob*> ordered;
    for (const auto& job : jobs) ordered.push_back(&job);
    // Sorting by name makes the result of deal() independent of the order in which jobs were
    // stored, apart from jobs sharing a name.
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->name < b->name; });
    std::vector<std::vector<Occurrence>> lists;
    for (const auto* job : ordered) {
        if (job->runs != "remind" || !isOn(job->name) || job->done.value_or(false) || !job->text) continue;
        if (onlySpaces(*job->text)) continue;
        auto list = dueTimes(*job, from(job->name), now, zone);
        if (!list.empty()) lists.push_back(std::move(list));
    }
    return deal(lists);
}

// Shares the cap in rounds so that a frequent job cannot crowd out a rare one. If the cap were 4,
// lists A with five times and B with two would give A1, B1, A2, B2. Each list must be ascending,
// so that its front is its next occurrence.
std::vector<VelmorReminderPlan::Occurrence> VelmorReminderPlan::deal(
    const std::vector<std::vector<Occurrence>>& lists) {
    std::vector<Occurrence> out;
    for (const auto& list : lists) {
        if (!list.empty()) out.push_back(list.front());
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    // With more jobs than places, the jobs whose first occurrence is latest are dropped.
    if (out.size() >= static_cast<std::size_t>(kMostPending)) {
        out.resize(kMostPending);
    } else {
        for (std::size_t k = 1; out.size() < static_cast<std::size_t>(kMostPending); ++k) {
            bool any = false;
            for (const auto& list : lists) {
                if (out.size() >= static_cast<std::size_t>(kMostPending)) break;
                if (k < list.size()) {
                    out.push_back(list[k]);
                    any = true;
                }
            }
            // A round that added nothing means every list is used up.
            if (!any) break;
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.date != b.date ? a.date < b.date : a.job < b.job;
    });
    return out;
}

// Splits at everything that is not a letter, mark or number, then drops small words. Order and
// repeats are kept, so repeated words weigh more in nearCopy().
std::vector<std::u16string> VelmorReminderPlan::words(std::string_view textIn) {
    const icu::UnicodeString folded = text::fold(text::fromUtf8(textIn));
    std::vector<std::u16string> out;
    icu::UnicodeString piece;
    auto flush = [&] {
        if (!piece.isEmpty()) {
            auto word = u16(piece);
            if (!smallWords().count(word)) out.push_back(std::move(word));
            piece.remove();
        }
    };
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        if (text::isLetterOrMark(c) || text::isNumber(c)) {
            piece.append(c);
        } else {
            flush();
        }
        i += U16_LENGTH(c);
    }
    flush();
    return out;
}

// Measures how much of `of` appears in `textIn`, not the reverse. Three of four words (0.75) pass,
// two of three (0.67) do not.
bool VelmorReminderPlan::nearCopy(std::string_view textIn, std::string_view of) {
    const auto wanted = words(of);
    // Nothing to compare counts as a copy, which also avoids dividing by zero.
    if (wanted.empty()) return true;
    const auto mine = words(textIn);
    const std::set<std::u16string> have(mine.begin(), mine.end());
    const auto found =
        std::count_if(wanted.begin(), wanted.end(), [&](const auto& w) { return have.count(w) > 0; });
    return static_cast<double>(found) / static_cast<double>(wanted.size()) >= 0.7;
}

// Matches substrings in order, so a text mentioning both a drink and a break gives Water.
VelmorMoment VelmorReminderPlan::moment(std::string_view textIn) {
    const std::string low = text::toUtf8(text::lowered(text::fromUtf8(textIn)));
    auto any = [&](std::initializer_list<const char*> needles) {
        return std::any_of(needles.begin(), needles.end(),
                           [&](const char* n) { return low.find(n) != std::string::npos; });
    };
    if (any({"drink", "hydrat", "\u0627\u0634\u0631\u0628", "\u0645\u0627\u0621",
             "\u0645\u064A\u0627\u0647"}))
        return VelmorMoment::Water;
    if (any({"break", "rest ", "stretch", "stand up", "take a walk", "breathe",
             "\u0627\u0633\u062A\u0631\u0627\u062D\u0629", "\u0631\u0627\u062D\u0629"}))
        return VelmorMoment::Rest;
    return VelmorMoment::Letter;
}

std::string VelmorReminderPlan::missedLabel(double date, const icu::TimeZone& zone) {
    return "missed at " + VelmorDates::format(date, "HH:mm", zone);
}

// A title that already holds most of the text's words becomes the body alone, so the user does not
// read the same thing twice. Otherwise the title heads the notice and the text is quoted below it.
// A blank title counts as none.
VelmorReminderPlan::Notice VelmorReminderPlan::notice(const std::optional<std::string>& title,
                                                      const std::string& textIn) {
    const std::string trimmed =
        title ? text::toUtf8(text::trimmedWhiteSpace(text::fromUtf8(*title))) : std::string();
    if (trimmed.empty()) return {"Reminder", textIn};
    if (nearCopy(trimmed, textIn)) return {"Reminder", trimmed};
    return {trimmed, "you wrote \u201C" + textIn + "\u201D"};
}

bool VelmorReminderPlan::safeJobName(std::string_view name) {
    // The name goes to the runner as an argument: never an option, never a control character.
    if (name.empty() || name.front() == '-') return false;
    // Taking bytes as unsigned keeps UTF-8 bytes above 0x7F from looking negative and being
    // refused.
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::vector<VelmorReminderPlan::Occurrence> VelmorReminderPlan::due(
    const std::vector<VelmorScheduledJob>& jobs, const VelmorScheduleState& state, double now,
    const icu::TimeZone& zone) {
    std::vector<VelmorScheduledJob> named;
    for (const auto& job : jobs) {
        if (safeJobName(job.name)) named.push_back(job);
    }
    return occurrences(
        named,
        [&](const std::string& name) {
            // A job with no entry in the state counts as off.
            auto it = state.on.find(name);
            return it != state.on.end() && it->second;
        },
        [&](const std::string& name) -> std::optional<double> {
            // Without a covered time, dueTimes() starts from now.
            auto it = state.covered.find(name);
            return it == state.covered.end() ? std::nullopt : std::optional<double>(it->second);
        },
        now, zone);
}

// The first reminder job with this name decides: if it has no text, the search stops there.
std::optional<std::pair<std::string, std::optional<std::string>>> VelmorReminderPlan::jobWords(
    const std::vector<VelmorScheduledJob>& jobs, const std::string& name) {
    for (const auto& job : jobs) {
        if (job.name != name || job.runs != "remind") continue;
        if (!job.text) return std::nullopt;
        return std::make_pair(*job.text, job.title);
    }
    return std::nullopt;
}

}  // namespace velmor
