#pragma once
// Which action box a file of the data folder gets: a read-back box on reports/NNNN-*.md, a decide
// box on a proposed decision, a revisit box on an accepted decision due for review within a week.
// The id is the file's four ASCII digits (the same rule as every id passed to the runner).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct VelmorDocAction {
    enum class Kind { ReadBack, Decide, Revisit };

    Kind kind = Kind::ReadBack;
    std::string id;
    std::optional<std::string> words;  // read-back: the filed section's text
    int days = 0;                      // revisit: days from today to the review date

    // Reads a path relative to the data folder: its text, or none when it cannot be read.
    using Reader = std::function<std::optional<std::string>(const std::string& path)>;

    static constexpr int kRevisitWindow = 7;

    // `today` is a local "yyyy-MM-dd".
    static std::optional<VelmorDocAction> of(std::string_view path, std::string_view text,
                                             std::string_view today);
    static std::string whyNone(std::string_view path, std::string_view text);
    // Reads the file (no data folder: `read` is empty), logs why there is no box when there is none.
    static std::optional<VelmorDocAction> load(const std::string& path, const Reader& read,
                                               const std::function<void(const std::string&)>& log = {});
    // The body of the first "## Read-back" section, trimmed; empty when there is none.
    static std::string readBackText(std::string_view text);
    // Whether the text has a filled read-back section.
    static bool readBack(std::string_view text);
    // Calendar days from `today` to the date that the first ten characters of `date` name.
    static std::optional<int> daysTo(const std::optional<std::string>& date, std::string_view today);
    // "reports/NNNN-….md" or "decisions/NNNN-….md" for a "brief-NNNN" or "decision-NNNN" task.
    static std::optional<std::string> pathForTask(
        std::string_view task, const std::function<std::vector<std::string>(const std::string&)>& list);

    // A signed day count in words: "today", "in 3 days", "overdue 1 day".
    static std::string inDays(int days);

    friend bool operator==(const VelmorDocAction&, const VelmorDocAction&) = default;
};

}  // namespace velmor
