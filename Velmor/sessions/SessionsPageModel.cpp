/*
 * Turns the board's sessions into the rows of the page, keeping their order, and words the texts
 * around them from the counts.
 */
#include "Velmor/sessions/SessionsPageModel.h"

namespace velmor {

SessionsPageModel SessionsPageModel::of(const std::vector<BoardSession>& ordered, bool showEnded) {
    SessionsPageModel out;
    for (const BoardSession& s : ordered) {
        if (s.ended) {
            // Counted before the skip, so the button can tell how many ended while they are
            // hidden.
            ++out.ended;
            if (!showEnded) continue;
        }
        out.rows.push_back(Row{s, 0});
    }
    return out;
}

// The pointer leads into rows and holds only while rows is unchanged; it is null only when there
// are no rows, since an unlisted choice falls back to the first.
const SessionsPageModel::Row* SessionsPageModel::selected(const std::optional<std::string>& chosen) const {
    if (chosen) {
        for (const Row& r : rows) {
            if (r.session.id == *chosen) return &r;
        }
    }
    return rows.empty() ? nullptr : &rows.front();
}

std::string SessionsPageModel::subtitle(int open) {
    return open <= 0 ? "Claude Code on this computer" : std::to_string(open) + " open on this computer";
}

std::string SessionsPageModel::emptyLine(bool anySession, bool heard) {
    return anySession || heard ? "No session open now." : "No Claude Code session has reached Velmor yet.";
}

std::string SessionsPageModel::untouchedLine() const {
    if (untouched <= 0) return {};
    return untouched == 1 ? "1 more open, with nothing asked yet."
                          : std::to_string(untouched) + " more open, with nothing asked yet.";
}

std::string SessionsPageModel::endedButton(bool showEnded) const {
    // No button text at zero, whichever way showEnded stands.
    if (ended <= 0) return {};
    if (showEnded) return "Hide the ones that ended";
    return ended == 1 ? "Show 1 that ended" : "Show " + std::to_string(ended) + " that ended";
}

}  // namespace velmor
