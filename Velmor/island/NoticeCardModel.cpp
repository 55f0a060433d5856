/*
 * Free functions turn a finished notice and, when there is one, its session into the card's words
 * and colour. They keep no state and can be called in any order. The result line is the base:
 * neutralWord searches that same text and tint asks neutralWord, so changing the result or the
 * phrase list can also change the colour.
 */
#include "Velmor/island/NoticeCardModel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmor::NoticeCardModel {

// The notice's own line wins when it is not empty. With a session its line is returned even if
// empty, so the fixed sentences appear only without a session.
std::string result(const BoardFinished& notice, const std::optional<IslandNoticeSession>& session) {
    if (notice.line && !notice.line->empty()) {
        return *notice.line;
    }
    if (session) {
        return session->resultLine;
    }
    return notice.failed ? "Stopped on an error." : "Replied.";
}

// A failed turn gets no neutral word, which leaves its tint red. Otherwise the search ignores
// case: "Could not push" contains "could not" and gives "Replied".
std::optional<std::string> neutralWord(const BoardFinished& notice,
                                       const std::optional<IslandNoticeSession>& session) {
    if (notice.failed) {
        return std::nullopt;
    }
    std::string text = result(notice, session);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const kPhrases[] = {"did not",      "didn't",        "could not",    "couldn't",
                                           "cannot",       "can't",         "was not able", "wasn't able",
                                           "unable to",    "not done",      "blocked",      "refused",
                                           "was not made", "were not made", "no changes"};
    for (const char* phrase : kPhrases) {
        if (text.find(phrase) != std::string::npos) {
            return std::string("Replied");
        }
    }
    return std::nullopt;
}

std::optional<std::string> extra(const BoardFinished& notice,
                                 const std::optional<IslandNoticeSession>& session) {
    std::vector<std::string> parts;
    if (session && session->changedWords && !notice.failed) {
        parts.push_back(*session->changedWords);
    }
    if (session && session->host) {
        // Searching backwards from position 0 makes this a test of the prefix alone.
        parts.push_back(session->host->bundleId.rfind("claude-bg:", 0) == 0 ? "in the background"
                                                                            : "in " + session->host->name);
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string joined = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        joined += " \u00b7 " + parts[i];
    }
    return joined;
}

Tint tint(const BoardFinished& notice, const std::optional<IslandNoticeSession>& session) {
    if (neutralWord(notice, session)) {
        return Tint::Soft;
    }
    return notice.failed ? Tint::Red : Tint::Green;
}

std::optional<double> duration(const std::optional<IslandNoticeSession>& session) {
    if (!session || !session->turnStarted || !session->turnEnded) {
        return std::nullopt;
    }
    // An end earlier than the start counts as 0 seconds.
    return std::max(0.0, *session->turnEnded - *session->turnStarted);
}

std::string displayName(const BoardFinished& notice, const std::optional<IslandNoticeSession>& session) {
    return session ? session->displayName : notice.name;
}

// Rounds to whole seconds first, then drops remainders: 59.6 becomes 60 and reads "1 min", while
// 3599 reads "59 min".
std::string length(double seconds) {
    const long n = std::lround(seconds);
    if (n <= 59) {
        return std::to_string(n) + " s";
    }
    if (n <= 3599) {
        return std::to_string(n / 60) + " min";
    }
    const long h = n / 3600;
    // Counts all the minutes, hours included: 3630 s gives 60, equal to 1 * 60, so "1 h"; 3660 s
    // gives 61, so "1 h 1 min".
    const long m = n / 60;
    if (m == h * 60) {
        return std::to_string(h) + " h";
    }
    return std::to_string(h) + " h " + std::to_string(m % 60) + " min";
}

}  // namespace velmor::NoticeCardModel
