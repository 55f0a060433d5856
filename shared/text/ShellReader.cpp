/*
 * Splits a shell command into commands made of words, by a quote-aware or a quote-blind reading,
 * and finds the byte ranges inside closed quotes. shellWords, commandWords and quotedSpans share
 * one loop, split, which walks the text through Characters and leaves the extent of substitutions
 * and here-document bodies to groupEnd and skipHereDocs, which scan raw bytes. Substitution bodies
 * are collected as views into the text and split recursively once the loop is done, so the text
 * must stay alive and unchanged throughout. Between calls only the break iterators for non-ASCII
 * texts are kept, in a list per thread.
 */
#include "shared/text/ShellReader.h"

#include <algorithm>

namespace velmor::ShellReader {

namespace {

// "&&" and "||" need no case of their own: their second character ends an empty command, which
// endCommand drops.
bool isSeparator(std::string_view ch) {
    if (ch.size() != 1) return false;
    switch (ch[0]) {
        case ';':
        case '&':
        case '|':
        case '\n':
        case '\r':
        case '(':
        case ')':
        case '`':
            return true;
        default:
            return false;
    }
}
bool isBlank(std::string_view ch) {
    return isChar(ch, ' ') || isChar(ch, '\t');
}

// The quote-aware split reads as the shell does: comments, here-document bodies as text, and the
// substitutions inside double quotes and bodies as commands of their own (after the others). The
// quote-blind split reads every word of the text as a command word.
CommandList split(std::string_view text, bool quoteAware, int depth, std::vector<Span>* spans) {
    Characters chars(text);
    CommandList result;
    Command command;
    std::string word;
    bool started = false;
    bool quoted = false;  // a quote or backslash in the word
    std::vector<HereDoc> hereDocs;
    bool hereNext = false, hereStrip = false;
    std::vector<std::string_view> substitutions;
    std::size_t count = 0;
    auto keep = [&](Span s) {
        if (spans && s.to > s.from) spans->push_back(s);
    };
    auto endWord = [&] {
        // The delimiter is copied here, before the word is moved into the command below. Its
        // quoted flag later decides whether skipHereDocs looks for substitutions in the body.
        if (quoteAware && started && hereNext) hereDocs.push_back({word, hereStrip, quoted});
        // Quote-aware, `started` decides and not the text, so '' still counts as a word;
        // quote-blind, a word without text is dropped.
        if (quoteAware ? started : !word.empty()) {
            if (quoteAware && started) hereNext = false;
            command.push_back(std::move(word));
        }
        word.clear();
        started = false;
        quoted = false;
    };
    auto endCommand = [&] {
        endWord();
        if (!command.empty()) result.push_back(std::move(command));
        command.clear();
    };
    std::size_t pos = 0;
    std::string_view previous;
    // Reads the next character, or stops at the end or the character limit.
    auto take = [&](std::string_view& ch) {
        // Reaching the limit looks like the end of the text, here and in peek, so the inner loops
        // and lookaheads stop along with the main loop.
        if (pos >= chars.size() || count >= kMaxCharacters) return false;
        ch = chars.at(pos);
        pos += ch.size();
        ++count;
        return true;
    };
    auto peek = [&]() -> std::string_view {
        if (pos >= chars.size() || count >= kMaxCharacters) return {};
        return chars.at(pos);
    };
    // A substitution that starts at `pos` just past its opening ("$(" or "`") is added to the word
    // whole and kept to be split on its own.
    auto substitution = [&](std::string_view opening, char close) {
        // Without a closing character the body runs to the end of the text and none is added to
        // the word: "echo $(ls" gives the word "$(ls" and the body "ls", and `pos` rests at the
        // end so that the main loop stops.
        const std::size_t end = std::min(groupEnd(text, pos, close), text.size());
        word.append(opening).append(text.substr(pos, end - pos));
        if (end < text.size()) word.push_back(close);
        substitutions.push_back(text.substr(pos, end - pos));
        count += end - pos + 1;
        pos = std::min(end + 1, text.size());
        previous = {};
    };
    std::string_view ch;
    while (take(ch)) {
        std::string_view before = previous;
        previous = ch;
        // A substitution is part of its word: ${x:-$(y)} is one word, as the shell reads it.
        if (quoteAware && isChar(ch, '`')) {
            started = true;
            substitution("`", '`');
            continue;
        }
        if (quoteAware && (isChar(ch, '$') || isChar(ch, '<') || isChar(ch, '>')) && isChar(peek(), '(')) {
            // The braces build a string of two characters; parentheses would select the
            // count-and-character constructor. The first character has to be saved before take
            // overwrites `ch`.
            const std::string opening{ch[0], '('};
            take(ch);
            started = true;
            substitution(opening, ')');
            continue;
        }
        if (quoteAware && isChar(ch, ')')) {
            // The redirections after a group's ")" are the group's: (cd x && make) > log.
            const auto rest = text.substr(std::min(pos, text.size()));
            const auto next = rest.find_first_not_of(" \t");
            if (next != std::string_view::npos && (rest[next] == '>' || rest[next] == '<')) {
                // Only the word ends, not the command, so the redirection joins the last command
                // of the group: the example gives "cd x" and then "make > log".
                endWord();
                continue;
            }
        }
        if (isSeparator(ch)) {
            // This has to come before the test of `hereDocs`: in "cat <<EOF" followed by a line
            // feed, it is the end of the word that records the delimiter.
            endCommand();
            if (isChar(ch, '\n') && !hereDocs.empty()) {
                // The bodies are text, not commands; only their substitutions run.
                const std::size_t from = pos;
                pos = skipHereDocs(text, pos, hereDocs, substitutions);
                count += pos - from;
                hereDocs.clear();
            }
            continue;
        }
        // Inside a word "#" is an ordinary character, so a#b stays one word.
        if (quoteAware && isChar(ch, '#') && !started) {
            // A comment, up to the end of its line.
            for (auto next = peek(); !next.empty() && !isChar(next, '\n'); next = peek()) take(ch);
            continue;
        }
        if (isChar(ch, '>') || isChar(ch, '<')) {
            // A descriptor number before the operator becomes a word of its own: 2>&1 gives "2",
            // ">&" and "1".
            endWord();
            std::string op(1, ch[0]);
            for (auto next = peek(); next.size() == 1; next = peek()) {
                char c = next[0];
                // "<<", "<<-" and "<<<" are one operator each.
                const bool here =
                    op[0] == '<' && (c == '<' ? op.size() < 3 && op.back() == '<' : c == '-' && op == "<<");
                // "&" and "|" are taken into the operator here; left to the main loop, they would
                // count as separators and cut the command off from its target.
                if (c == '>' || c == '&' || (c == '|' && op[0] == '>') || here) {
                    op += c;
                    take(ch);
                    previous = ch;
                } else {
                    break;
                }
            }
            // "<<<" is left out, since its text is the next word and no body follows.
            if (op == "<<" || op == "<<-") {
                hereNext = true;
                hereStrip = op == "<<-";
            }
            command.push_back(std::move(op));
            continue;
        }
        if (isChar(ch, '\\')) {
            std::string_view next;
            if (!take(next)) break;
            previous = next;
            // A line continuation adds nothing and does not end the word, so a name broken across
            // two lines is read as one.
            if (isChar(next, '\n')) continue;
            word.append(next);
            started = true;
            // An escaped delimiter, as in <<\EOF, thereby counts as quoted and its body does not
            // expand.
            quoted = true;
            continue;
        }
        if (isBlank(ch)) {
            endWord();
            continue;
        }
        if (quoteAware) {
            if (isChar(ch, '\'')) {
                started = true;
                quoted = true;
                const std::size_t from = pos;
                std::string_view inner;
                while (take(inner)) {
                    previous = inner;
                    if (isChar(inner, '\'')) {
                        // `pos` is already past the closing quote, hence the minus one: 'ab' at
                        // offset 0 gives [1, 3). When the quote is never closed the loop ends
                        // without a span, though the word keeps the text.
                        keep({from, pos - 1});
                        break;
                    }
                    word.append(inner);
                }
                continue;
            }
            if (isChar(ch, '"')) {
                started = true;
                quoted = true;
                // The stretches between substitutions; kept once the closing quote comes.
                std::vector<Span> stretches;
                std::size_t from = pos;
                std::string_view inner;
                while (take(inner)) {
                    previous = inner;
                    if (isChar(inner, '"')) {
                        stretches.push_back({from, pos - 1});
                        for (const Span& s : stretches) keep(s);
                        break;
                    }
                    if (isChar(inner, '\\')) {
                        std::string_view escaped;
                        if (!take(escaped)) {
                            word.push_back('\\');
                            break;
                        }
                        previous = escaped;
                        if (!isChar(escaped, '\n')) word.append(escaped);  // a line continuation
                        continue;
                    }
                    if (isChar(inner, '$') && isChar(peek(), '(')) {
                        // In "a$(b)c", with the opening quote at offset 0, `pos` is 3 after the
                        // "$", so the first stretch is [1, 2). The substitution moves `pos` to 6,
                        // and the closing quote completes the second stretch, [6, 7). Empty
                        // stretches are dropped by `keep`.
                        stretches.push_back({from, pos - 1});
                        take(inner);
                        substitution("$(", ')');
                        from = pos;
                        continue;
                    }
                    if (isChar(inner, '`')) {
                        stretches.push_back({from, pos - 1});
                        substitution("`", '`');
                        from = pos;
                        continue;
                    }
                    word.append(inner);
                }
                continue;
            }
            word.append(ch);
            started = true;
            continue;
        }
        // Quote-blind.
        if (isChar(ch, '\'') || isChar(ch, '"')) continue;
        if (isChar(ch, '{') || isChar(ch, '}')) {
            auto alone = [](std::string_view c) {
                return isBlank(c) || isChar(c, ';') || isChar(c, '&') || isChar(c, '|') || isChar(c, '\n');
            };
            auto after = peek();
            // A brace ends the command only when a blank, a separator or an end of the text is
            // next to it, as in "{ make; }". Otherwise it is just dropped, so ${HOME}/bin reads as
            // the one word $HOME/bin.
            if (before.empty() || alone(before) || after.empty() || alone(after)) endCommand();
            continue;
        }
        if (isChar(ch, '$') && isChar(peek(), '(')) {
            take(ch);
            previous = ch;
            // What follows starts a new command, and its ")" ends that one as a separator: "echo
            // $(rm x)" gives "echo" and "rm x".
            endCommand();
            continue;
        }
        word.append(ch);
    }
    endCommand();
    // The outermost text has depth 0, so substitutions are opened down to four levels; deeper ones
    // remain only as text within a word. The quote-blind reading collects none and skips this
    // loop.
    if (depth < 4)
        for (auto body : substitutions) {
            std::vector<Span> inside;
            for (auto& inner : split(body, quoteAware, depth + 1, spans ? &inside : nullptr))
                result.push_back(std::move(inner));
            // Each body is a view into `text`, so the pointer difference is its byte offset, which
            // turns spans relative to the body into spans of `text`.
            const auto offset = static_cast<std::size_t>(body.data() - text.data());
            for (const Span& s : inside) keep({s.from + offset, s.to + offset});
        }
    return result;
}

}  // namespace

namespace {

// Opening a break iterator costs far more than reading a command with it, so each thread keeps
// the ones it made for the next texts.
std::vector<UBreakIterator*>& spareBreaks() {
    struct Spares {
        std::vector<UBreakIterator*> list;
        ~Spares() {
            for (UBreakIterator* breaks : list) ubrk_close(breaks);
        }
    };
    // An iterator carries its own text and position, so two users must not share one. A recursive
    // split runs while the outer Characters still holds its iterator, which is why this is a list
    // and not a single spare.
    thread_local Spares spares;
    return spares.list;
}

}  // namespace

Characters::Characters(std::string_view text) : m_text(text) {
    for (unsigned char c : text)
        if (c >= 0x80) {
            m_ascii = false;
            break;
        }
    if (m_ascii) return;
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the caller's bytes and lives in this object's own m_textStore, so the
    // text has to outlive the object.
    m_utext = utext_openUTF8(&m_textStore, text.data(), static_cast<int64_t>(text.size()), &status);
    auto& spares = spareBreaks();
    if (spares.empty()) {
        m_breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    } else {
        m_breaks = spares.back();
        spares.pop_back();
    }
    if (U_SUCCESS(status)) ubrk_setUText(m_breaks, m_utext, &status);
    // endOf tests m_ascii first, so after a failure it never touches the iterator. An iterator
    // already taken still goes back to the list in the destructor.
    if (U_FAILURE(status)) m_ascii = true;  // fall back to bytes rather than fail
}

Characters::~Characters() {
    if (m_breaks) spareBreaks().push_back(m_breaks);
    if (m_utext) utext_close(m_utext);
}

std::size_t Characters::endOf(std::size_t pos) const {
    if (pos >= m_text.size()) return m_text.size();
    if (m_ascii) return pos + 1;
    // ICU keeps a carriage return and line feed together as one cluster; split needs the line feed
    // on its own to end a line and begin here-document bodies.
    if (m_text[pos] == '\r') return pos + 1;
    int32_t end = ubrk_following(m_breaks, static_cast<int32_t>(pos));
    // For a position inside the text the result is always greater than `pos`, which is what lets
    // the loops that walk by endOf finish.
    if (end == UBRK_DONE || static_cast<std::size_t>(end) <= pos) return m_text.size();
    return static_cast<std::size_t>(end);
}

std::size_t groupEnd(std::string_view text, std::size_t from, char close) {
    // The opening character is already behind `from`. For "$(a $(b) c)" with `from` 2, the depth
    // rises to 2 at offset 5, falls to 1 at 7 and reaches 0 at 10, the result.
    int depth = 1;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (close != '`' && c == '\'') {
            auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return text.size();
            i = end;
            continue;
        }
        if (close == ')' && c == '(') ++depth;
        if (c == close && --depth == 0) return i;
    }
    return text.size();
}

std::size_t skipHereDocs(std::string_view text, std::size_t from, const std::vector<HereDoc>& docs,
                         std::vector<std::string_view>& substitutions) {
    std::size_t at = from;
    for (const auto& doc : docs) {
        // If a delimiter line never comes, the body takes the rest of the text, and the documents
        // after it find nothing left.
        while (at < text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // On a line of nothing but tabs the search gives npos, and the minimum then removes
            // the whole line.
            if (doc.stripTabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
            if (line == doc.delimiter) {
                at = std::min(end + 1, text.size());
                break;
            }
            std::size_t i = at;
            while (i < text.size() && text[i] != '\n') {
                if (doc.quoted) {
                    ++i;
                    continue;
                }
                const char c = text[i];
                if (c == '\\') {
                    i += 2;  // a backslash and a line feed join two lines
                    continue;
                }
                const bool dollar = c == '$' && i + 1 < text.size() && text[i + 1] == '(';
                if (dollar || c == '`') {
                    const std::size_t open = i + (dollar ? 2 : 1);
                    const std::size_t close = groupEnd(text, open, dollar ? ')' : '`');
                    substitutions.push_back(text.substr(open, close - open));
                    // The substitution may have run over several lines. Scanning goes on from its
                    // end, so a line inside it that equals the delimiter does not close the
                    // document.
                    i = close + 1;
                    continue;
                }
                ++i;
            }
            // `i` can stand past the end after a final backslash or an unclosed substitution, so
            // the start of the next line is capped.
            at = std::min(i + 1, text.size());
        }
    }
    return at;
}

bool beyondCut(std::string_view text) {
    // A character takes at least one byte, so a text with no more bytes than the limit needs no
    // walk.
    if (text.size() <= kMaxCharacters) return false;
    Characters chars(text);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < chars.size(); pos = chars.endOf(pos))
        if (++count > kMaxCharacters) return true;
    return false;
}

CommandList shellWords(std::string_view text) {
    return split(text, true, 0, nullptr);
}

CommandList commandWords(std::string_view text) {
    return split(text, false, 0, nullptr);
}

std::vector<Span> quotedSpans(std::string_view text) {
    std::vector<Span> spans;
    (void)split(text, true, 0, &spans);
    // split reports spans in substitutions after those of the enclosing text. For "a$(b 'c')" 'd'
    // they come as [1, 2), [13, 14), [7, 8), and sorting restores the order of the text.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    return spans;
}

}  // namespace velmor::ShellReader
