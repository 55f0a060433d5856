#include "Velmor/setup/KnowDraft.h"

#include <charconv>
#include <regex>

#include "shared/text/LineFeeds.h"

namespace velmor {

std::vector<KnowLine> KnowDraft::parse(std::string_view raw) {
    const std::string text = plainLineFeeds(raw);
    static const std::regex numbered(R"(^(\d+)\. (.*?)\s*\(from ([^)]*)\)\s*$)");
    std::vector<KnowLine> lines;
    std::string target;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("## ", 0) == 0) {
            target = line.substr(3);
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, numbered)) continue;
        int n = 0;
        const std::string digits = m[1].str();
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) continue;
        lines.push_back({n, target, m[2].str(), m[3].str(), false});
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
