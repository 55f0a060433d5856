/*
 * Computes the words of a suggestion card from its fields, and the plain name of a filing stage.
 * The card's title, button and origin line each choose by kind, then by what was typed, how many
 * items were found or where the suggestion came from. Nothing is cached, so a changed field shows
 * at the next call. A kind that is not recognised gets the wording for keeping something.
 */
#include "Velmor/chat/VelmorNote.h"

#include <unicode/locid.h>

#include "shared/text/UnicodeText.h"

namespace velmor {
namespace {

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// new stage. The last return covers values outside the enum.
const char* stageName(VelmorNote::Stage stage) {
    switch (stage) {
        case VelmorNote::Stage::Filing:
            return "filing";
        case VelmorNote::Stage::Slow:
            return "slow";
        case VelmorNote::Stage::Filed:
            return "filed";
        case VelmorNote::Stage::Answered:
            return "answered";
        case VelmorNote::Stage::Changed:
            return "changed";
        case VelmorNote::Stage::NotFiled:
            return "notFiled";
    }
    return "filing";
}

// The lower-case copy serves only the prefix test; the phrase passed on keeps its own case.
// "18:30" becomes "at 18:30", while "Tomorrow at 9" goes on as it is.
std::optional<ActWords::When> VelmorSuggestion::whenParsed(std::chrono::system_clock::time_point now) const {
    if (!when || when->empty()) return std::nullopt;
    const std::string lower = text::toUtf8(text::lowered(text::fromUtf8(*when)));
    std::string phrase = *when;
    if (!startsWith(lower, "in ") && !startsWith(lower, "at ") && !startsWith(lower, "tomorrow"))
        phrase = "at " + phrase;
    return ActWords::when(phrase, now);
}

// Both ends are trimmed: "call mum." with the time "at 18:30" gives "Call mum at 18:30?".
std::string VelmorSuggestion::question(const std::string& text, const std::optional<std::string>& when) {
    auto trimmable = [](char c) { return c == ' ' || c == '.' || c == '!' || c == '?'; };
    std::size_t b = 0, e = text.size();
    while (b < e && trimmable(text[b])) ++b;
    while (e > b && trimmable(text[e - 1])) --e;
    auto inner = text::fromUtf8(std::string_view(text).substr(b, e - b));
    std::string out;
    if (inner.length() > 0) {
        // The first character may be two UTF-16 units, and its upper case may be longer ("ß"
        // becomes "SS"), so the rest is cut from the untouched text. The fixed locale keeps "i"
        // from becoming a dotted capital under Turkish settings.
        const int32_t firstEnd = inner.moveIndex32(0, 1);
        icu::UnicodeString first = inner.tempSubString(0, firstEnd);
        first.toUpper(icu::Locale("en_US_POSIX"));
        out = text::toUtf8(first) + text::toUtf8(inner.tempSubString(firstEnd));
    }
    if (when) out += " " + *when;
    return out + "?";
}

std::string VelmorSuggestion::originWords(const std::string& origin) {
    if (origin == "you") return "your own words";
    if (origin == "notes") return "your notes";
    if (origin == "file") return "a file your AI read";
    if (origin == "web") return "a web page your AI read";
    if (origin == "command") return "a command your AI ran";
    if (origin == "addon") return "an add-on your AI used";
    return "your AI";
}

std::string VelmorSuggestion::title() const {
    const auto n = found.size();
    if (kind == "remind") {
        if (typed && !typed->empty()) {
            // The time is read against the clock at each call; if it cannot be read, the question
            // is asked without one.
            auto w = whenParsed();
            return question(text, w ? std::optional<std::string>(w->said) : std::nullopt);
        }
        return "Your AI suggests a reminder";
    }
    if (kind == "forget")
        return "Your AI suggests forgetting " + std::to_string(n) + " line" + (n == 1 ? "" : "s") +
               " that say this";
    if (kind == "replace") return "Mark your older note as replaced?";
    if (kind == "readback")
        return std::string("Record this read-back on ") +
               (n == 1 ? std::string("this report") : "these " + std::to_string(n) + " reports") + "?";
    return "Your AI suggests keeping this";
}

std::string VelmorSuggestion::button() const {
    const auto n = found.size();
    if (kind == "remind") return typed ? "Yes, set it" : "Set reminder";
    if (kind == "forget") return n == 1 ? "Forget it" : "Forget them";
    if (kind == "replace") return "Mark it replaced";
    if (kind == "readback") return n == 1 ? "Record it" : "Record them";
    return "Keep it";
}

// The special cases must stand before the general "you" line, or a typed reminder and a read-back
// in the person's own words would be told that the message did not ask for this.
std::string VelmorSuggestion::originLine() const {
    if (kind == "replace")
        return "Your AI says your new note replaces " + text +
               ". Your AI then reads the new one first. Nothing is deleted.";
    if (kind == "remind" && typed) return "You wrote \u201c" + *typed + "\u201d.";
    if (kind == "readback" && origin == "you")
        return "Your words did not plainly name which reports, so Velmor asks.";
    if (origin == "you") return "From your own words, but your message did not ask Velmor to do this.";
    return "From " + originWords(origin) + ", not your own words.";
}

}  // namespace velmor
