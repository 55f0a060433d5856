#pragma once
// The guard's reading of a shell command: its words as the shell splits them, and which stretches
// of the text stand inside quotes, where the shell takes them as inert. The guard judges a command
// by these words and a card marks what stands outside these quotes, so both read one text alike.
// Pure; any thread.

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::ShellReader {

using Command = std::vector<std::string>;
using CommandList = std::vector<Command>;

// Texts are read up to this many characters; the rest is not looked at.
constexpr std::size_t kMaxCharacters = 1024 * 1024;

// The characters (grapheme clusters) of a text, except that a carriage return and line feed are
// two. An ASCII text is walked byte by byte without ICU.
class Characters {
public:
    explicit Characters(std::string_view text);
    ~Characters();
    Characters(const Characters&) = delete;
    Characters& operator=(const Characters&) = delete;

    // The end of the character that starts at `pos`.
    std::size_t endOf(std::size_t pos) const;
    std::string_view at(std::size_t pos) const { return m_text.substr(pos, endOf(pos) - pos); }
    std::size_t size() const { return m_text.size(); }

private:
    std::string_view m_text;
    bool m_ascii = true;
    UText m_textStore = UTEXT_INITIALIZER;
    UText* m_utext = nullptr;
    UBreakIterator* m_breaks = nullptr;
};

inline bool isChar(std::string_view ch, char c) {
    return ch.size() == 1 && ch[0] == c;
}

// Where a group opened just before `from` ends: its closing character (the ")" of "$(", the second
// "`"), or the end of the text. Nested parentheses and single-quoted text inside are kept together.
std::size_t groupEnd(std::string_view text, std::size_t from, char close);

// A here-document: its body follows the line of its "<<" (or "<<-") operator.
struct HereDoc {
    std::string delimiter;
    bool stripTabs = false;  // "<<-"
    bool quoted = false;     // a quoted delimiter: the body is taken as written, nothing expands
};
// Skips the bodies of `docs` in turn, the first starting at `from` (just past a line feed), and
// answers where the text goes on after the last delimiter line. The substitutions ($(…), `…`) in
// bodies that expand are added to `substitutions`: the shell runs them.
std::size_t skipHereDocs(std::string_view text, std::size_t from, const std::vector<HereDoc>& docs,
                         std::vector<std::string_view>& substitutions);

// Whether the readings stop before the end of the text (more than kMaxCharacters characters, a
// carriage return and line feed counting as two).
bool beyondCut(std::string_view text);
// Quote-aware: quotes group, an empty quoted word is a word.
CommandList shellWords(std::string_view text);
// Quote-blind: quotes are dropped, braces and "$(" separate.
CommandList commandWords(std::string_view text);

// A stretch of bytes of a text, [from, to).
struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
    bool operator==(const Span&) const = default;
};
// The stretches inside closed single or double quotes, as the quote-aware reading finds them: the
// quotes themselves and the substitutions within double quotes ("$(…)", which the shell runs)
// stand outside. A quote left open is no stretch. In order, none overlapping.
std::vector<Span> quotedSpans(std::string_view text);

}  // namespace velmor::ShellReader
