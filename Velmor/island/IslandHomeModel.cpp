/*
 * Turns plain flags and session rows into the home view's texts, colours and row choice. Nothing
 * is stored between calls, so the same arguments give the same answer, and the caller gathers the
 * state and draws the result.
 */
#include "Velmor/island/IslandHomeModel.h"

namespace velmor::IslandHomeModel {

// The first thing missing decides the text: a demo folder is named before a missing folder, and a
// missing folder before an unread one. With a for-you record the letter is returned as it is, even
// when empty.
std::string sentence(bool hasForYou, bool folderHasTop, bool folderIsDemo, bool hasSummary,
                     const std::string& letter, bool tray) {
    if (!hasForYou) {
        if (folderIsDemo) {
            return tray ? "Velmor is showing its demo folder; choose your own from the tray menu."
                        : "Velmor is showing its demo folder; choose your own.";
        }
        if (!folderHasTop) {
            return tray ? "Choose a folder for Velmor from the tray menu." : "Choose a folder for Velmor.";
        }
        if (!hasSummary) {
            return "Your folder is not read yet.";
        }
        return "Your files are read; nothing written for you yet.";
    }
    return letter;
}

// True in just the cases where sentence() asks for a folder without naming the tray menu; change
// the two conditions together.
bool offersChooser(bool hasForYou, bool folderHasTop, bool folderIsDemo, bool tray) {
    return !tray && !hasForYou && (folderIsDemo || !folderHasTop);
}

std::vector<IslandSessionRow> sessions(const std::vector<IslandSessionRow>& ordered, bool setupProblem,
                                       bool decidingLine) {
    // Two flags can take away at most two, so the limit never wraps below zero: a problem and a
    // deciding line together leave 0 rows.
    const std::size_t limit = 2 - (setupProblem ? 1 : 0) - (decidingLine ? 1 : 0);
    std::vector<IslandSessionRow> kept;
    for (const IslandSessionRow& row : ordered) {
        // Tested before a row is added, so a limit of 0 keeps nothing. Ended rows are passed over
        // without using up the limit.
        if (kept.size() == limit) {
            break;
        }
        if (!row.ended) {
            kept.push_back(row);
        }
    }
    return kept;
}

std::string decidingCount(const std::vector<IslandSessionRow>& ordered) {
    std::size_t n = 0;
    for (const IslandSessionRow& row : ordered) n += !row.ended && row.decidesForItself;
    if (n == 0) return {};
    return std::to_string(n) + " open, deciding for " + (n == 1 ? "itself" : "themselves");
}

std::string emptySessions(bool heard) {
    return heard ? "No Claude Code session is open."
                 : "Claude Code sessions show here once Velmor's hook is on (Sessions \u2192 Hook\u2026).";
}

// Finished and Failed have no word because the home view writes such a row from its headline.
// Without a default case, compilers can warn when a new status is left out.
std::string statusWord(SessionStatus status) {
    switch (status) {
        case SessionStatus::Working:
            return "Working";
        case SessionStatus::Waiting:
            return "Needs you";
        case SessionStatus::Idle:
            return "Idle";
        case SessionStatus::Ended:
            return "Ended";
        case SessionStatus::Finished:
        case SessionStatus::Failed:
            return "";
    }
    return "";
}

const char* dotColour(SessionStatus status) {
    switch (status) {
        case SessionStatus::Working:
            return "#5AA6FF";
        case SessionStatus::Waiting:
            return "#F5B83D";
        case SessionStatus::Finished:
            return "#7BD88F";
        case SessionStatus::Failed:
            return "#F28B82";
        case SessionStatus::Idle:
        case SessionStatus::Ended:
            return "#948E84";  // the faint ink
    }
    return "#948E84";
}

}  // namespace velmor::IslandHomeModel
