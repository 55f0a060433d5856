#include "Velmor/schedule/VelmorScheduledJob.h"

#include <regex>

#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor {

const std::map<std::string, std::string>& VelmorScheduledJob::names() {
    static const std::map<std::string, std::string> table{
        {"morning", "Morning summary"},
        {"today", "Today's page"},
        {"words", "Words for your lists"},
        {"standings", "Project check"},
        {"inbox", "Your inbox"},
        {"end-of-day", "End of day"},
        {"sessions", "Your AI sessions"},
        {"revisits", "Decisions to look at again"},
        {"weekly-review", "Weekly review"},
    };
    return table;
}

const std::map<std::string, std::string>& VelmorScheduledJob::descriptions() {
    static const std::map<std::string, std::string> table{
        {"morning", "What changed, what needs you today, and decisions due."},
        {"today", "Writes your Today page."},
        {"words", "Writes plain words for new things in your lists, only when one waits."},
        {"standings", "Checks that each project's page is up to date. No AI."},
        {"inbox",
         "Suggests a home for each new file in your inbox, only when one waits. Files nothing itself."},
        {"end-of-day", "Your day against the morning, and what is still open."},
        {"sessions", "What each of your AI sessions did today, only when there were some."},
        {"revisits", "Decisions and ideas due for another look. No AI."},
        {"weekly-review", "Checks that every project page is still true, and sums up your week."},
    };
    return table;
}

std::string VelmorScheduledJob::plainName() const {
    if (isReminder()) {
        std::string trimmed = trimmedText(text.value_or(""));
        return trimmed.empty() ? "A reminder" : upperFirst(trimmed);
    }
    if (auto it = names().find(name); it != names().end()) return it->second;
    std::string spaced = name;
    for (char& c : spaced)
        if (c == '-' || c == '_') c = ' ';
    return upperFirst(spaced);
}

std::string VelmorScheduledJob::plainDescription() const {
    if (isReminder()) return title ? *title : "A reminder you asked for.";
    if (auto it = descriptions().find(name); it != descriptions().end()) return it->second;
    return description;
}

std::string VelmorScheduledJob::plainWhen(const std::string& when) {
    static const std::regex aside(R"(\s*\([^)]*(config\.json|week_ends)[^)]*\))");
    // "." here must not cross a line break, and "$" is the end of the whole text.
    static const std::regex modelClause(R"(;\s*the model only when[^\n\r]*$)");
    std::string out = std::regex_replace(when, aside, "");
    std::smatch match;
    if (std::regex_search(out, match, modelClause) && match.suffix().length() == 0)
        out.erase(static_cast<std::size_t>(match.position(0)));
    std::size_t begin = out.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    std::size_t end = out.find_last_not_of(" \t");
    return out.substr(begin, end - begin + 1);
}

}  // namespace velmor
