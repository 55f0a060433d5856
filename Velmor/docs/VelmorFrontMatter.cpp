/*
 * Reads the "key: value" block at the top of a text. Both read() forms end in readViews(), which
 * does the checking on views; read() then copies the pairs into strings, so its result does not
 * depend on the text staying alive. The form that takes a whole text splits off only as many lines
 * as the block can need.
 */
#include "Velmor/docs/VelmorFrontMatter.h"

#include "Velmor/docs/VelmorMarkdown.h"

namespace velmor {

namespace {

std::string_view unquoted(std::string_view v) {
    // The size test keeps a value that is a single quote mark from counting as its own partner.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

// The pair of a "key: value" line, or none when the line is not one.
std::optional<std::pair<std::string_view, std::string_view>> pairOf(std::string_view line) {
    // The first colon splits the line, so "time: 10:30" has the value "10:30".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = VelmorMarkdown::trimmed(line.substr(0, colon));
    if (key.empty() || key.find(' ') != std::string_view::npos || key.find('\t') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{key, unquoted(VelmorMarkdown::trimmed(line.substr(colon + 1)))};
}

}  // namespace

std::optional<std::size_t> VelmorFrontMatter::readViews(
    const std::vector<std::string_view>& lines,
    std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    pairs.clear();
    // On a result of none, `pairs` may still hold what was read before the failure; callers go by
    // the return value.
    if (lines.size() < 2 || VelmorMarkdown::trimmed(lines[0]) != "---") return std::nullopt;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view t = VelmorMarkdown::trimmed(lines[i]);
        if (t == "---") return i;
        if (t.empty()) continue;
        const std::optional<std::pair<std::string_view, std::string_view>> pair = pairOf(t);
        // One line that is no pair rejects the whole block, not just that line.
        if (!pair) return std::nullopt;
        pairs.push_back(*pair);
    }
    return std::nullopt;
}

std::optional<VelmorFrontMatter> VelmorFrontMatter::read(const std::vector<std::string_view>& lines) {
    std::vector<std::pair<std::string_view, std::string_view>> views;
    const std::optional<std::size_t> closing = readViews(lines, views);
    if (!closing) return std::nullopt;
    VelmorFrontMatter fm;
    fm.closing = *closing;
    fm.pairs.reserve(views.size());
    for (const auto& [k, v] : views) fm.pairs.emplace_back(std::string(k), std::string(v));
    return fm;
}

std::optional<VelmorFrontMatter> VelmorFrontMatter::read(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Front matter is a short block at the top: stop once it cannot be front matter any more.
        if (lines.size() >= 2 && VelmorMarkdown::trimmed(line) == "---") break;
        // Most of the cost of a long file is avoided here: without an opening "---" nothing after
        // the first line is split.
        if (lines.size() == 1 && VelmorMarkdown::trimmed(line) != "---") return std::nullopt;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return read(lines);
}

std::optional<std::string> VelmorFrontMatter::value(std::string_view key) const {
    // For a repeated key the first pair wins.
    for (const auto& [k, v] : pairs) {
        if (k == key) return v;
    }
    return std::nullopt;
}

}  // namespace velmor
