#pragma once
// What the Sessions page lists: the board's sessions newest first, the ended ones only when
// asked, the chosen row (the first one when the chosen session is not listed), and the texts of
// the head, the empty line and the footer.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/board/BoardSession.h"

namespace velmor {

struct SessionsPageModel {
    struct Row {
        BoardSession session;
        int alike = 0;
    };

    std::vector<Row> rows;
    int ended = 0;
    int untouched = 0;

    // `ordered` newest first, as the board gives them.
    static SessionsPageModel of(const std::vector<BoardSession>& ordered, bool showEnded);

    // The row shown in the detail: the chosen session, else the first row.
    const Row* selected(const std::optional<std::string>& chosen) const;
    // "Claude Code on this computer", "<n> open on this computer".
    static std::string subtitle(int open);
    // "No session open now." once anything reached Velmor, else the first-start line.
    static std::string emptyLine(bool anySession, bool heard);
    // "1 more open, with nothing asked yet." / "<n> more open, …"; empty for 0.
    std::string untouchedLine() const;
    // "Show 1 that ended", "Show <n> that ended", "Hide the ones that ended"; empty for none ended.
    std::string endedButton(bool showEnded) const;
};

}  // namespace velmor
