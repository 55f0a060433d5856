#pragma once
// The one front-matter reader (documents, the file index, titles). A block counts as front matter
// only when the first line is "---", a later line is "---", and every line between is blank or
// "key: value" with a key free of spaces: a document that opens with a rule keeps its body.
// Values are trimmed, and one pair of matching quotes around a value is removed.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor {

struct VelmorFrontMatter {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t closing = 0;  // index of the closing "---" line

    // Over the text's lines ("\r\n" already made "\n").
    static std::optional<VelmorFrontMatter> read(const std::vector<std::string_view>& lines);
    // Straight from a file's text.
    static std::optional<VelmorFrontMatter> read(std::string_view text);
    // As read over lines, with the pairs as views into the lines, put in `pairs` (cleared first,
    // its storage kept): the closing line's index, or none when there is no front matter.
    static std::optional<std::size_t> readViews(
        const std::vector<std::string_view>& lines,
        std::vector<std::pair<std::string_view, std::string_view>>& pairs);

    std::optional<std::string> value(std::string_view key) const;
};

}  // namespace velmor
