#pragma once
// The one line of a finished reply for the finished-session notice. There is no on-device language
// model on this platform, so the lead-sentence heuristic is the whole summary: willSummarize is
// true only for long replies with a lead, and summarize answers that lead. Pure; main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class ReplySummarizer {
public:
    static constexpr std::size_t kShortestReply = 160;
    static constexpr std::size_t kLongestWords = 14;
    static constexpr std::size_t kShortestLeadWords = 4;

    static void prewarm() {}
    static bool willSummarize(std::string_view reply);
    static std::optional<std::string> lead(std::string_view reply);
    static std::optional<std::string> summarize(std::string_view reply);

    static std::string plain(std::string_view text);
    static std::vector<std::string> sentences(std::string_view text);
    static std::vector<std::string> fit(const std::vector<std::string>& sentences);
    // Makes a model's answer fit the notice; kept for an engine that may answer in free text.
    static std::optional<std::string> tidy(std::string_view answer);
    static std::string excerpt(std::string_view reply);
};

}  // namespace velmor
