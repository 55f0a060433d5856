#include "Velmor/schedule/VelmorScheduledJob.h"

#include <string_view>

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

namespace {

bool whenBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every aside in brackets that speaks of config.json or week_ends goes, with the blanks before
// it. An aside runs from a "(" to the next ")"; when one does not name either, no "(" before that
// ")" can, so the scan goes on after it. One pass: the text comes from the job list, which the AI
// can write, and a backtracking pattern runs out of stack on a long line.
std::string withoutSettingsAsides(const std::string& when) {
    std::string out;
    std::size_t from = 0;  // the first character not yet copied
    std::size_t at = 0;
    while ((at = when.find('(', at)) != std::string::npos) {
        const std::size_t close = when.find(')', at + 1);
        if (close == std::string::npos) break;
        const std::string_view inside = std::string_view(when).substr(at + 1, close - at - 1);
        if (inside.find("config.json") == std::string_view::npos &&
            inside.find("week_ends") == std::string_view::npos) {
            at = close + 1;
            continue;
        }
        std::size_t start = at;
        while (start > from && whenBlank(when[start - 1])) --start;
        out.append(when, from, start - from);
        from = close + 1;
        at = close + 1;
    }
    out.append(when, from, std::string::npos);
    return out;
}

// "; the model only when …" running to the end of the text on one line is the runner's own note.
void dropModelClause(std::string& out) {
    constexpr std::string_view clause = "the model only when";
    const std::size_t lastBreak = out.find_last_of("\n\r");
    for (std::size_t semi = out.find(';'); semi != std::string::npos; semi = out.find(';', semi + 1)) {
        std::size_t i = semi + 1;
        while (i < out.size() && whenBlank(out[i])) ++i;
        if (std::string_view(out).substr(i, clause.size()) != clause) continue;
        if (lastBreak != std::string::npos && lastBreak >= i + clause.size()) continue;
        out.erase(semi);
        return;
    }
}

}  // namespace

std::string VelmorScheduledJob::plainWhen(const std::string& when) {
    std::string out = withoutSettingsAsides(when);
    dropModelClause(out);
    std::size_t begin = out.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    std::size_t end = out.find_last_not_of(" \t");
    return out.substr(begin, end - begin + 1);
}

}  // namespace velmor
