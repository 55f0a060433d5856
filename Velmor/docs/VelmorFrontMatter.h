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

    std::optional<std::string> value(std::string_view key) const;
};

}  // namespace velmor
