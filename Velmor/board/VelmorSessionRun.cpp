/*
 * Reduces command output to its last few non-blank lines, shortened for display.
 */
#include "Velmor/board/VelmorSessionRun.h"

#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"

namespace velmor {

std::vector<std::string> VelmorSessionRun::tail(std::string_view text) {
    std::vector<std::string> kept;
    for (std::string& line : BoardText::splitLines(text)) {
        if (BoardText::trimSpacesTabs(line).empty()) continue;
        kept.push_back(std::move(line));
    }
    // Of 9 non-blank lines the first 3 go. Trimming first means only the surviving lines are cut
    // and rewritten.
    if (kept.size() > 6) kept.erase(kept.begin(), kept.end() - 6);
    for (std::string& line : kept) line = BoardText::replaceAll(Graphemes::cut(line, 160), "\t", "  ");
    return kept;
}

}  // namespace velmor
