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
// line feed (a carriage return and every other line break included), every space other than
// U+0020 (a shell splits words at none of them), and every default-ignorable code point (bidi
// controls, zero-width and filler characters, variation selectors, tags).
bool hidden(char32_t scalar);

// Whether a scalar is laid out right to left or pulls its neighbours into a right-to-left run
// (Hebrew and Arabic letters, Arabic digits). Within a command such runs are drawn in another
// order than the shell reads them: "א > ב" draws as "ב < א".
bool rightToLeft(char32_t scalar);

// How a text is read. A command shows, as marks that name them, every scalar outside printable
// ASCII that stands outside a quoted string as the guard's shell reader finds them: a braille
// blank or a fullwidth "#" would make the words drawn differ from the words the shell reads.
// Inside quotes, where the shell takes the text as inert, letters and digits of any script show
// as themselves; hidden and right-to-left scalars and everything else are marks there too.
enum class Reading { Text, Command };

// The mark a command shows for a scalar: "⟨U+2800⟩".
std::string mark(char32_t scalar);

// The text with every hidden scalar as "?" (a command: as its mark), ill-formed UTF-8 as U+FFFD
// and long runs of spaces counted; and whether it had to be cut to stay within `limit` bytes.
std::pair<std::string, bool> bounded(std::string_view text, std::size_t limit = kNoLimit,
                                     Reading reading = Reading::Text);

// The same without a limit.
std::string cleaned(std::string_view text, Reading reading = Reading::Text);

}  // namespace velmor::ShownText
