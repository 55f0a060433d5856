#pragma once
// The approval card's two texts: the readable form of a tool call (`detail`) and what "always"
// would save, in plain words (`alwaysRule`). The detail hides nothing of what would run: hidden
// characters show as marks and long runs of spaces are counted. Pure; they never fail.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/text/ShownText.h"

namespace velmor {

struct PermissionSuggestion;

class ApprovalWording {
public:
    static constexpr std::size_t kDetailLimit = 100000;
    static constexpr const char* kCutEnd = " not shown here. Answer in the terminal to read all of it.]";

    // One line per suggestion of the event; none when it offers none.
    static std::optional<std::string> alwaysRule(const std::vector<PermissionSuggestion>& suggestions);
    static std::string detail(const std::string& tool, const nlohmann::json& input);
    // Whether the call has a command the card shows otherwise than as written (a mark, a counted run
    // of spaces): such a command is never allowed for good, since the person did not read it as is.
    static bool commandMarked(const nlohmann::json& input);

    static std::string ruleDestination(const std::optional<std::string>& destination);
    // What a permission mode of Claude Code lets it do, in plain words; none for a mode it does not know.
    static std::optional<std::string> modeWords(const std::string& mode);
    // The text as a card shows it (ShownText::cleaned), cut past kDetailLimit characters.
    static std::string shown(const std::string& text, ShownText::Reading reading = ShownText::Reading::Text);
    // Whether `shown` had to cut the detail, so the card cannot show all of what would run.
    static bool isCut(const std::string& detail);
};

}  // namespace velmor
