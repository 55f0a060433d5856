#pragma once
// User-perceived characters (extended grapheme clusters) for texts cut for display. Every count
// and cut of the board goes through here so that an emoji or a combining accent is never split.
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

class Graphemes {
public:
    static std::size_t count(std::string_view text);
    // The first `n` characters (the whole text when it has no more).
    static std::string prefix(std::string_view text, std::size_t n);
    // The last `n` characters.
    static std::string suffix(std::string_view text, std::size_t n);
    // The text unchanged when it has at most `limit` characters, else its first `limit` and "…".
    static std::string cut(std::string_view text, std::size_t limit);
};

}  // namespace velmor
