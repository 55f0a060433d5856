#pragma once
// Cuts a UTF-8 text to its first N user-perceived characters (extended grapheme clusters).
// Titles and job names are almost always short enough to need no cut; only a text with more than
// N code points pays for the break iterator, which is loaded from ICU on first use so that an
// ordinary relay run does not load ICU at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

class GraphemeCut {
public:
    // The first `count` grapheme clusters of `text` (all of it when it has no more). `text` must
    // be valid UTF-8. Should ICU be missing, the cut falls back to code points.
    static std::string firstClusters(std::string_view text, std::size_t count);
};

}  // namespace velmor
