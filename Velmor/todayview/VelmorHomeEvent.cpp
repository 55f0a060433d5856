/*
 * Gives a history row its chip word, the way back from word to tag, and a text key.
 */
#include "Velmor/todayview/VelmorHomeEvent.h"

#include <charconv>

namespace velmor {

std::string VelmorHomeEvent::raw(Tag tag) {
    switch (tag) {
        case Tag::ClaudeCode:
            return "Claude Code";
        case Tag::Reminder:
            return "Reminder";
        case Tag::Scheduled:
            return "Scheduled";
        case Tag::Calendar:
            return "Calendar";
        case Tag::Velmor:
            break;
    }
    return "Velmor";
}

std::optional<VelmorHomeEvent::Tag> VelmorHomeEvent::tagFrom(const std::string& text) {
    // Compares through raw(), so both directions share one spelling; a new tag must join this list
    // to be found.
    for (Tag t : {Tag::ClaudeCode, Tag::Reminder, Tag::Scheduled, Tag::Velmor, Tag::Calendar}) {
        if (raw(t) == text) return t;
    }
    return std::nullopt;
}

std::string VelmorHomeEvent::identity() const {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, time, std::chars_format::fixed);
    std::string seconds(buf, r.ptr);
    // A whole 5 prints as "5" and becomes "5.0"; the "n" keeps "inf" and "nan" unchanged.
    if (seconds.find_first_of(".n") == std::string::npos) seconds += ".0";
    return seconds + "|" + raw(tag) + "|" + text;
}

}  // namespace velmor
