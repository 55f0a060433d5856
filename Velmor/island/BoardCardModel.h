#pragma once
// The texts and rules of the board's cards, apart from their widgets: which card shows, the
// approval card's head, hint and buttons, the question card's picks and send button, and the
// height report of the card view.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/island/IslandBoardRecords.h"

namespace velmor::BoardCardModel {

enum class Shown { Nothing, Helper, Approval, Question, Note, Finished };

// Helper card, else approval, else question, else note, else finished notice.
Shown choose(bool hasHelperCards, bool hasApproval, bool hasQuestion, bool hasNote, bool hasFinished);

// "Plan ready" or "Wants to use <tool>".
std::string approvalWhat(const std::string& tool);
// Outside text as every island card shows it (ShownText::cleaned).
std::string shown(const std::string& text);
// "<n> waiting" from two up.
std::optional<std::string> approvalTrailing(int waiting);
// The line under an approval's head for the sessions that ask in their terminals; none at zero.
std::optional<std::string> inTerminalLine(int sessions);
// Lines split at every break Qt draws (line feed, carriage return, a carriage return and line feed
// as one, U+0085, U+2028, U+2029), empty lines (and a trailing one) kept.
int detailLineCount(const std::string& detail);
// "<n> lines: scroll to read all of it before you answer." from 13 lines up, and whenever the
// detail is drawn taller than its box; `drawnLines` are the lines as drawn, wrapping counted.
std::optional<std::string> longDetailHint(const std::string& detail, int drawnLines = 0,
                                          bool tallerThanBox = false);
bool showsAlways(const BoardApproval& approval);
// Allow and Always are offered only for a detail shown whole: what is cut off cannot be read.
bool offersAllow(const BoardApproval& approval);
std::string allowTitle(const std::string& tool);
// The detail box's height cap.
int detailMaxHeight(const std::string& tool);
// "Answer in <host name>", or "the terminal" without a host.
std::string terminalLabel(const std::optional<ClaudeHost>& host);

// The answer buttons ignore clicks this long after the card appeared or changed, so a click meant
// for what was under the pointer when the island opened cannot answer.
constexpr double kClickGuardSeconds = 0.5;
bool clickAllowed(double shownAt, double now);

std::string questionWhat(std::size_t questions);
// One empty list per question.
std::vector<std::vector<std::string>> freshPicks(const BoardQuestion& question);
void pick(std::vector<std::vector<std::string>>& picks, std::size_t index, const AskQuestionItem& item,
          const std::string& label);
bool isPicked(const std::vector<std::vector<std::string>>& picks, std::size_t index,
              const std::string& label);
int answeredCount(const std::vector<std::vector<std::string>>& picks);
bool canSend(const std::vector<std::vector<std::string>>& picks, std::size_t questions);
std::string sendTitle(const std::vector<std::vector<std::string>>& picks, std::size_t questions);

// Whether a measured card height replaces the stored one: above 0 and more than 0.5 apart.
bool writesCardHeight(double stored, double measured);

}  // namespace velmor::BoardCardModel
