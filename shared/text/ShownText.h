#pragma once
// Outside text (a model's command, a question, a path) in the form a card shows it: nothing in it
// may hide, reorder or restyle what the person reads before answering. The helper's cards and the
// island's cards both show their texts through this one function. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::ShownText {

// A run of more spaces than this is written as " (<n> spaces) ".
constexpr std::size_t kShownSpaces = 80;
constexpr std::size_t kNoLimit = SIZE_MAX;

// Whether a scalar changes what a reader sees without showing itself: controls other than tab and
// line feed (a carriage return and every other line break included), bidi embeddings, overrides
// and isolates, zero-width and other invisible format characters, and the byte order mark.
bool hidden(char32_t scalar);

// The text with every hidden scalar as "?", ill-formed UTF-8 as U+FFFD and long runs of spaces
// counted; and whether it had to be cut to stay within `limit` bytes.
std::pair<std::string, bool> bounded(std::string_view text, std::size_t limit = kNoLimit);

// The same without a limit.
std::string cleaned(std::string_view text);

}  // namespace velmor::ShownText
