#pragma once
// UTF-8 well-formedness, by the Unicode standard's table (no overlongs, no surrogates, nothing
// past U+10FFFF). Plain byte work without ICU, so the small tools can use it too.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// Length of the well-formed sequence that starts at `at`, or 0 when none starts there.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

bool isValidUtf8(std::string_view text);

// The text with each ill-formed part replaced by U+FFFD, one per maximal ill-formed subpart (the
// standard's recommended practice, as Qt and ICU do). Well-formed text comes back unchanged.
std::string repairUtf8(std::string_view text);

}  // namespace velmor
