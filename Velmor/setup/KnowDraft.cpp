#include "Velmor/setup/KnowDraft.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "shared/text/LineFeeds.h"

namespace velmor {

namespace {

bool draftBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "N. TEXT (from SOURCE)" with only blanks after the closing parenthesis. The source holds no ")",
// so the last "(from " after the line's next-to-last ")" opens it, and TEXT is what comes before,
// blanks trimmed from its end. One pass over the line, whatever its length: the draft is written
// by the AI and a line may be any size.
std::optional<KnowLine> numberedLine(std::string_view line) {
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || line.substr(digits, 2) != ". ") return std::nullopt;
    int n = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + digits, n);
    if (ec != std::errc() || ptr != line.data() + digits) return std::nullopt;
    const std::size_t textStart = digits + 2;
    std::size_t end = line.size();
    while (end > textStart && draftBlank(line[end - 1])) --end;
    if (end <= textStart || line[end - 1] != ')') return std::nullopt;
    const std::size_t close = end - 1;
    const std::size_t before = line.substr(0, close).rfind(')');
    const std::size_t floor = before == std::string_view::npos ? textStart : std::max(textStart, before + 1);
    constexpr std::string_view opener = "(from ";
    const std::size_t open = line.substr(0, close).find(opener, floor);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t textEnd = open;
    while (textEnd > textStart && draftBlank(line[textEnd - 1])) --textEnd;
    KnowLine out;
    out.n = n;
    out.text = std::string(line.substr(textStart, textEnd - textStart));
    out.from = std::string(line.substr(open + opener.size(), close - open - opener.size()));
    return out;
}

}  // namespace

std::vector<KnowLine> KnowDraft::parse(std::string_view raw) {
    const std::string text = plainLineFeeds(raw);
    std::vector<KnowLine> lines;
    std::string target;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (line.substr(0, 3) == "## ") {
            target = std::string(line.substr(3));
            continue;
        }
        if (auto found = numberedLine(line)) {
            found->target = target;
            lines.push_back(std::move(*found));
        }
    }
    return lines;
}

std::string KnowDraft::words(const std::vector<KnowLine>& lines) {
    std::string struck;
    for (const auto& line : lines) {
        if (!line.struck) continue;
        if (!struck.empty()) struck += ", ";
        struck += std::to_string(line.n);
    }
    return struck.empty() ? "keep all" : "strike: " + struck;
}

}  // namespace velmor
