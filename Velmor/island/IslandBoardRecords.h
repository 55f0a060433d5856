#pragma once
// The board's records as the island reads them. The board's own approval, question, finished
// notice, host and status records (BoardApproval, BoardQuestion, BoardFinished, ClaudeHost,
// SessionStatus) the island reads as they are.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/board/BoardApproval.h"
#include "Velmor/board/BoardFinished.h"
#include "Velmor/board/BoardQuestion.h"
#include "Velmor/board/ClaudeHost.h"
#include "Velmor/board/SessionStatus.h"
#include "shared/cards/CardChoice.h"
#include "shared/cards/CardFacts.h"

namespace velmor {

struct IslandHelperChoice {
    CardChoice choice;
    std::string label;
};

// A helper permission card. With its facts it shows as the helper's own card view; a card
// whose facts cannot be read shows plainly and can only be refused.
struct IslandHelperCard {
    std::string id;
    std::string title;
    std::string detail;
    std::vector<IslandHelperChoice> choices;
    std::optional<CardFacts> facts{};
};

// What the finished card reads of the notice's session, while the board still has it.
struct IslandNoticeSession {
    std::string displayName;
    std::string resultLine;
    std::optional<std::string> changedWords;
    std::optional<ClaudeHost> host;
    int stepCount = 0;
    std::optional<double> turnStarted;
    std::optional<double> turnEnded;
};

// One row of the home view's sessions block.
struct IslandSessionRow {
    std::string id;
    std::string name;
    SessionStatus status = SessionStatus::Idle;
    std::string headline;  // the board's speaker text, for finished and failed rows
    std::optional<std::string> finalLine;
    std::optional<std::string> errorLine;
    bool ended = false;
    bool decidesForItself = false;  // in auto mode: it asks nothing
};

}  // namespace velmor
