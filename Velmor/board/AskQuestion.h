#pragma once
// Claude Code's AskUserQuestion input in typed form, and the two computations over the person's
// picks: how many questions are answered and the answers object sent back. Pure values.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct AskQuestionOption {
    std::string label;
    std::string description;
    bool operator==(const AskQuestionOption&) const = default;
};

struct AskQuestionItem {
    std::string question;
    std::string header;  // at most 12 characters
    std::vector<AskQuestionOption> options;
    bool multiSelect = false;
    bool operator==(const AskQuestionItem&) const = default;
};

// One list of picked labels per question, in question order.
using AskSelections = std::vector<std::vector<std::string>>;

struct AskQuestion {
    std::vector<AskQuestionItem> questions;
    bool operator==(const AskQuestion&) const = default;

    // Nothing unless `questions` holds 1 to 4 objects, each with a non-empty `question` and 2 to 4
    // option objects with a non-empty `label`.
    static std::optional<AskQuestion> parse(const nlohmann::json& toolInput);
    int answeredCount(const AskSelections& selections) const;
    static nlohmann::json buildAnswers(const std::vector<AskQuestionItem>& questions,
                                       const AskSelections& selections);
};

}  // namespace velmor
