#pragma once
// A parsed Markdown document: the front-matter pairs in file order and the top-level blocks.
// An immutable value; callers replace it by parsing again.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmor/docs/VelmorBlock.h"

namespace velmor {

struct VelmorDoc {
    std::vector<std::pair<std::string, std::string>> meta;
    std::vector<VelmorBlock> blocks;

    // The top-level block holding the line, else the first one after it, else the last block;
    // none only for a document without blocks. Quote children are not searched.
    const VelmorBlock* block(int atLine) const;
    // The first pair's value for the key.
    std::optional<std::string> metaValue(const std::string& key) const;
    // "kind · status · … · revisit DATE" from the front matter, or none.
    std::optional<std::string> metaLine() const;

    friend bool operator==(const VelmorDoc&, const VelmorDoc&) = default;
};

}  // namespace velmor
