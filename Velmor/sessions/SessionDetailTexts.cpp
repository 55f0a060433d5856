/*
 * Turns counts, times and step labels into short English texts, and decides whether a session can
 * be brought forward. The functions work from their arguments alone and do not call each other.
 */
#include "Velmor/sessions/SessionDetailTexts.h"

#include <cctype>
#include <map>
#include <vector>

#include "shared/text/Uuid.h"
#include "shared/time/DateFormat.h"

namespace velmor::SessionDetailTexts {

std::string subtitle(int open) {
    if (open <= 0) {
        return "Claude Code on this computer";
    }
    return std::to_string(open) + " open on this computer";
}

// Divisions round down: 119 seconds give "1 min", 7199 give "1 h". A date after `now` gives a
// negative difference and so reads "now".
std::string ago(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    if (s < 60) {
        return "now";
    }
    if (s < 3600) {
        return std::to_string(s / 60) + " min";
    }
    if (s < 86400) {
        return std::to_string(s / 3600) + " h";
    }
    return formatDate(date, "EEE d MMM", "en_GB");
}

// With a host, the id and folder are not looked at.
bool canGo(bool hasHost, const std::string& id, const std::string& cwd) {
    return hasHost || (isUuid(id) && !cwd.empty() && cwd[0] == '/');
}

std::string footnote(int stepCount, std::chrono::system_clock::time_point started) {
    std::string text;
    if (stepCount >= 1) {
        text = std::to_string(stepCount) + " step" + (stepCount == 1 ? "" : "s") + " \u00b7 ";
    }
    return text + "started " + formatDate(started, "HH:mm", "en_GB");
}

// Splits at each separator, takes the first part as the label and rejoins the rest, so a target
// holding the separator stays whole: "Reads · a · b" becomes "Read a · b", or "a · b" for a run.
std::string words(const std::string& text, bool isRun) {
    static const std::string kSep = " \u00b7 ";
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(kSep, from);
        if (at == std::string::npos) {
            parts.push_back(text.substr(from));
            break;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + kSep.size();
    }
    // Without a separator there is no target, so the text comes back unchanged, even for a run:
    // "Reads" stays "Reads".
    if (parts.size() < 2) {
        return text;
    }
    std::string rest = parts[1];
    for (std::size_t i = 2; i < parts.size(); ++i) {
        rest += kSep + parts[i];
    }
    if (isRun) {
        return rest;
    }
    static const std::map<std::string, std::string> kImperative = {{"Reads", "Read"},
                                                                   {"Writes", "Write"},
                                                                   {"Edits", "Edit"},
                                                                   {"Searches", "Search"},
                                                                   {"Fetches", "Fetch"},
                                                                   {"Lists", "List"},
                                                                   {"Searches the web", "Search the web"}};
    // The whole label must match, case included, which is why "Searches the web" has its own
    // entry; an unlisted label is kept as it is.
    const auto found = kImperative.find(parts[0]);
    return (found == kImperative.end() ? parts[0] : found->second) + " " + rest;
}

}  // namespace velmor::SessionDetailTexts
