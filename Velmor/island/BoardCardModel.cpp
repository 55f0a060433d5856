/*
 * Derives the wording, size limits and yes/no decisions of the island's cards from the board's
 * records. The functions keep no state of their own: times, counts and picks come in as arguments,
 * and only pick() changes what it is given. Picks start in freshPicks(), which fixes one slot per
 * question, change through pick(), and reach canSend() and sendTitle(), which share
 * answeredCount() so that button and title agree.
 */
#include "Velmor/island/BoardCardModel.h"

#include <algorithm>
#include <cmath>

#include "Velmor/board/ApprovalWording.h"
#include "shared/text/ShownText.h"

namespace velmor::BoardCardModel {

Shown choose(bool helper, bool approval, bool question, bool note, bool finished) {
    if (helper) return Shown::Helper;
    if (approval) return Shown::Approval;
    if (question) return Shown::Question;
    if (note) return Shown::Note;
    if (finished) return Shown::Finished;
    return Shown::Nothing;
}

std::string approvalWhat(const std::string& tool) {
    return tool == "ExitPlanMode" ? "Plan ready" : "Wants to use " + shown(tool);
}

std::string shown(const std::string& text) {
    return ShownText::cleaned(text);
}

std::optional<std::string> approvalTrailing(int waiting) {
    if (waiting >= 2) {
        return std::to_string(waiting) + " waiting";
    }
    return std::nullopt;
}

std::optional<std::string> inTerminalLine(int sessions) {
    if (sessions <= 0) return std::nullopt;
    if (sessions == 1) return std::string("1 more waits in its terminal.");
    return std::to_string(sessions) + " more wait in their terminals.";
}

// Scans UTF-8 bytes and counts breaks, starting from one, so an empty detail is one line and
// "a\r\nb\n" is three.
int detailLineCount(const std::string& detail) {
    int lines = 1;
    for (std::size_t i = 0; i < detail.size(); ++i) {
        const char c = detail[i];
        if (c == '\n') {
            ++lines;
        } else if (c == '\r') {
            ++lines;
            // Steps over the line feed of a pair, which would otherwise count as a second break.
            if (i + 1 < detail.size() && detail[i + 1] == '\n') ++i;
        } else if (c == '\xc2' && i + 1 < detail.size() && detail[i + 1] == '\x85') {
            // U+0085 is the two bytes C2 85; the length test keeps a detail cut after C2 from
            // being read past its end.
            ++lines, ++i;
        } else if (c == '\xe2' && i + 2 < detail.size() && detail[i + 1] == '\x80' &&
                   (detail[i + 2] == '\xa8' || detail[i + 2] == '\xa9')) {
            ++lines, i += 2;
        }
    }
    return lines;
}

std::optional<std::string> longDetailHint(const std::string& detail, int drawnLines, bool tallerThanBox) {
    // The larger count wins: 4 lines in the text that wrap to 15 drawn ones are announced as 15.
    const int lines = std::max(detailLineCount(detail), drawnLines);
    if (lines >= 13 || tallerThanBox) {
        return std::to_string(lines) + " lines: scroll to read all of it before you answer.";
    }
    return std::nullopt;
}

bool showsAlways(const BoardApproval& approval) {
    return approval.always.has_value() && !approval.always->empty() && approval.tool != "ExitPlanMode" &&
           offersAllow(approval);
}

bool offersAllow(const BoardApproval& approval) {
    return !ApprovalWording::isCut(approval.detail);
}

std::string allowTitle(const std::string& tool) {
    return tool == "ExitPlanMode" ? "Approve plan" : "Allow";
}

int detailMaxHeight(const std::string& tool) {
    return tool == "ExitPlanMode" ? 300 : 200;
}

std::string terminalLabel(const std::optional<ClaudeHost>& host) {
    return "Answer in " + (host ? host->name : std::string("the terminal"));
}

// Both times are seconds on the same clock, and the limit itself passes: for a card shown at 10.0,
// a click at 10.4 is ignored and one at 10.5 counts.
bool clickAllowed(double shownAt, double now) {
    return now - shownAt >= kClickGuardSeconds;
}

std::string questionWhat(std::size_t questions) {
    return questions == 1 ? "Asks you" : "Asks you " + std::to_string(questions) + " things";
}

std::vector<std::vector<std::string>> freshPicks(const BoardQuestion& question) {
    return std::vector<std::vector<std::string>>(question.ask.questions.size());
}

// A single-choice pick replaces the slot, so choosing the same label again keeps it. A
// multi-select pick toggles: A, B, then A leaves only B.
void pick(std::vector<std::vector<std::string>>& picks, std::size_t index, const AskQuestionItem& item,
          const std::string& label) {
    if (index >= picks.size()) {
        return;
    }
    auto& list = picks[index];
    if (!item.multiSelect) {
        list = {label};
        return;
    }
    if (std::find(list.begin(), list.end(), label) != list.end()) {
        list.erase(std::remove(list.begin(), list.end(), label), list.end());
    } else {
        list.push_back(label);
    }
}

bool isPicked(const std::vector<std::vector<std::string>>& picks, std::size_t index,
              const std::string& label) {
    return index < picks.size() &&
           std::find(picks[index].begin(), picks[index].end(), label) != picks[index].end();
}

int answeredCount(const std::vector<std::vector<std::string>>& picks) {
    return static_cast<int>(
        std::count_if(picks.begin(), picks.end(), [](const auto& l) { return !l.empty(); }));
}

// The size test rejects picks made for a different number of questions, even when every slot is
// filled.
bool canSend(const std::vector<std::vector<std::string>>& picks, std::size_t questions) {
    return picks.size() == questions && answeredCount(picks) == static_cast<int>(questions);
}

std::string sendTitle(const std::vector<std::vector<std::string>>& picks, std::size_t questions) {
    return "Send, " + std::to_string(answeredCount(picks)) + " of " + std::to_string(questions) + " answered";
}

// The half-unit tolerance ignores tiny differences: with 120 stored, 120.4 is dropped and 121 is
// written.
bool writesCardHeight(double stored, double measured) {
    return measured > 0 && std::abs(measured - stored) > 0.5;
}

}  // namespace velmor::BoardCardModel
