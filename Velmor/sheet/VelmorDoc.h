#pragma once
// A parsed Markdown document as the sheet needs it: blocks with ids and source line ranges, so
// that a line can be scrolled to and flashed. The full parser plugs in through the sheet model's
// parser; plainBlocks() is the plain stand-in that splits at blank lines and keeps fences whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct VelmorDoc {
    enum class Kind { Heading, Paragraph, Code, Quote, List, Rule };
    struct Block {
        int id = 0;
        Kind kind = Kind::Paragraph;
        int firstLine = 1;  // counted from 1
        int lastLine = 1;
        int level = 0;  // heading level
        std::string text;
        friend bool operator==(const Block&, const Block&) = default;
    };

    std::vector<Block> blocks;

    // The block holding the line, else the last block that starts before it; none before the
    // first block or in an empty document.
    const Block* blockAtLine(int line) const;

    static VelmorDoc plainBlocks(std::string_view text);

    friend bool operator==(const VelmorDoc&, const VelmorDoc&) = default;
};

}  // namespace velmor
