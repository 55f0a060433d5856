#pragma once
// The board's records as the island reads them, beside the board's own approval and host records
// (BoardApproval, ClaudeHost), which the island reads as they are.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/board/BoardApproval.h"
#include "Velmor/board/ClaudeHost.h"
#include "shared/cards/CardFacts.h"

namespace velmor {

struct IslandQuestionOption {
    std::string label;
    std::string description;
};

struct IslandQuestionItem {
    std::string question;
    std::string header;
    std::vector<IslandQuestionOption> options;
    bool multiSelect = false;
};

struct IslandQuestion {
    std::string sessionId;
    std::string folder;
    std::optional<ClaudeHost> host;
    std::vector<IslandQuestionItem> questions;
};

struct IslandHelperChoice {
    std::string id;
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

struct IslandFinished {
    std::string sessionId;
    std::string name;
    std::optional<ClaudeHost> host;
    std::optional<std::string> line;
    bool failed = false;
    double at = 0;  // when the notice was raised; identifies it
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

enum class IslandSessionStatus { Working, Waiting, Finished, Failed, Idle, Ended };

// One row of the home view's sessions block.
struct IslandSessionRow {
    std::string id;
    std::string name;
    IslandSessionStatus status = IslandSessionStatus::Idle;
    std::string headline;  // the board's speaker text, for finished and failed rows
    std::optional<std::string> finalLine;
    std::optional<std::string> errorLine;
    bool ended = false;
};

}  // namespace velmor
