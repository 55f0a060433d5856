/*
 * Turns Markdown bytes into a VelmorDoc. The entry point cleans the text, cuts it into line views
 * and takes off any front matter; a Parser then walks the lines and emits blocks, handing their
 * text to the inline reader. At each line the block kinds are tried in a fixed order with a
 * paragraph as the last resort, so that order is part of the grammar. The same line tests also
 * decide where a paragraph or list item ends. Nested quotes get their own Parser, but all of them
 * append to one text store and draw block numbers from one counter.
 */
#include "Velmor/docs/VelmorMarkdown.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "Velmor/docs/VelmorFrontMatter.h"
#include "shared/text/Utf8.h"

namespace velmor {

namespace {

// Length of the space separator or tab at `at`, 0 when none.
std::size_t spaceAt(std::string_view s, std::size_t at) {
    // The caller must pass `at` below s.size(); this first byte is read without a check.
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == ' ' || c == '\t') return 1;
    if (c < 0x80) return 0;
    const std::size_t left = s.size() - at;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    if (c == 0xC2 && left >= 2 && b(1) == 0xA0) return 2;
    // The tests below read two bytes further, so a character cut short at the end of the view
    // counts as no space.
    if (left < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xAF)) return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

// Length of the space separator or tab that ends at `end`, 0 when none.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
    if (end == 0) return 0;
    if (s[end - 1] == ' ' || s[end - 1] == '\t') return 1;
    if (static_cast<unsigned char>(s[end - 1]) < 0x80) return 0;
    // The space must end exactly at `end`. For "x" followed by C2 A0 and end 3, n = 2 looks at
    // index 1 and gets 2 back. For a three-byte space, n = 2 lands on a continuation byte and gets
    // 0, then n = 3 finds it.
    for (std::size_t n = 2; n <= 3 && n <= end; ++n) {
        if (spaceAt(s, end - n) == n) return n;
    }
    return 0;
}

bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

bool isSpaceChar(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ICU's \s for the separator line: ASCII white space and the space separators.
std::size_t wsRun(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (isSpaceChar(s[i])) {
            ++i;
        } else if (const std::size_t n = spaceAt(s, i)) {
            i += n;
        } else {
            break;
        }
    }
    return i;
}

// Wider than decimal digits: Roman numeral characters and fractions have a numeric type in ICU
// too.
bool isNumeric(UChar32 c) {
    if (c >= '0' && c <= '9') return true;
    if (c < 0x80) return false;
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The result is never empty: "" gives one empty line and "a\n" gives "a" and "". The lines are
// views, so `text` must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// A lone "#" passes, "#x" does not. `anyLength` also lets through seven or more "#". `level` is
// written only on success.
bool startsHeading(std::string_view t, bool anyLength, std::size_t* level = nullptr) {
    if (t.empty() || t.front() != '#') return false;
    std::size_t h = 0;
    while (h < t.size() && t[h] == '#') ++h;
    if (!anyLength && h > 6) return false;
    if (h < t.size() && t[h] != ' ') return false;
    if (level) *level = h;
    return true;
}

// Holds references to the store and the linker, and views of the lines, so all of these must
// outlive it.
class Parser {
public:
    Parser(std::vector<std::string_view> lines, int offset, VelmorTextStore& store,
           const VelmorMarkdown::Linker& linker, bool keep, int depth = 0)
        : m_lines(std::move(lines)),
          m_offset(offset),
          m_store(store),
          m_linker(linker),
          m_keep(keep),
          m_depth(depth) {}

    std::vector<VelmorBlock> run(int& counter);

    static bool startsBlock(const std::vector<std::string_view>& lines, std::size_t index);

private:
    void add(std::vector<VelmorBlock>& out, int& counter, std::size_t s, std::size_t e,
             VelmorBlock::Kind kind) {
        out.push_back(VelmorBlock{counter++, m_offset + static_cast<int>(s) + 1,
                                  m_offset + static_cast<int>(e) + 1, std::move(kind)});
    }
    // Whether line j still belongs to the paragraph or item above it. The marker test gets the
    // untrimmed line, as in run, and a marker at any indent starts a new item.
    bool continues(std::size_t j) const {
        const std::string_view t = VelmorMarkdown::trimmed(m_lines[j]);
        return !t.empty() && !VelmorMarkdown::listMarker(m_lines[j]) && !startsBlock(m_lines, j);
    }
    VelmorText inlineOf(std::string_view s) const { return VelmorMarkdown::inlineText(m_store, s, m_linker); }
    // Records an offset rather than a pointer, so the result survives later growth of the store's
    // characters.
    VelmorChars keep(std::string_view s) const {
        const auto at = static_cast<std::uint32_t>(m_store.chars.size());
        m_store.chars += s;
        return VelmorChars(&m_store, at, static_cast<std::uint32_t>(s.size()));
    }

    std::vector<std::string_view> m_lines;
    // How many source lines come before m_lines[0]: front matter for the outer parser, the lines
    // above the quote for a nested one.
    int m_offset;
    VelmorTextStore& m_store;
    const VelmorMarkdown::Linker& m_linker;
    // Keeps each source line break as "\n" instead of joining lines with a space.
    bool m_keep;
    int m_depth;
    // A paragraph's or item's lines joined, reused from one block to the next.
    std::string m_text;
};

// Quotes nest this deep at most; deeper ">" lines read as text, so no input can exhaust the stack.
constexpr int kMaxQuoteDepth = 32;

// Slightly wider than what run accepts: "####### x" or a quote mark beyond the depth limit ends
// the paragraph above, then becomes a paragraph itself.
bool Parser::startsBlock(const std::vector<std::string_view>& lines, std::size_t index) {
    const std::string_view t = VelmorMarkdown::trimmed(lines[index]);
    if (startsWith(t, "```") || startsWith(t, "~~~") || startsWith(t, ">")) return true;
    if (VelmorMarkdown::isRule(t)) return true;
    if (startsHeading(t, true)) return true;
    return VelmorMarkdown::isTableStart(lines, index);
}

// Each branch moves i past at least the current line, so the loop ends. `nesting` holds the
// indents of the open list levels; blank lines leave it alone, so a loose list keeps its depths,
// while any block other than an item clears it.
std::vector<VelmorBlock> Parser::run(int& counter) {
    std::vector<VelmorBlock> out;
    std::vector<int> nesting;
    const std::size_t n = m_lines.size();
    std::size_t i = 0;
    while (i < n) {
        const std::string_view line = m_lines[i];
        const std::string_view t = VelmorMarkdown::trimmed(line);
        if (t.empty()) {
            ++i;
            continue;
        }
        if (startsWith(t, "```") || startsWith(t, "~~~")) {
            const std::string_view fence = t.substr(0, 3);
            // Stored before `at` is taken below; otherwise the language would fall inside the
            // code's range.
            VelmorChars lang = keep(VelmorMarkdown::trimmed(t.substr(3)));
            // The body goes straight into the store, its lines joined with "\n".
            const auto at = static_cast<std::uint32_t>(m_store.chars.size());
            std::size_t j = i + 1;
            // A flag, not a length test: a blank first code line adds no characters but still
            // needs its line break.
            bool first = true;
            // A line starting with the same three characters closes the block, so "~~~" inside a
            // backtick fence is code.
            while (j < n && !startsWith(VelmorMarkdown::trimmed(m_lines[j]), fence)) {
                if (!first) m_store.chars += '\n';
                m_store.chars += m_lines[j];
                first = false;
                ++j;
            }
            VelmorChars code(&m_store, at, static_cast<std::uint32_t>(m_store.chars.size() - at));
            // The closing fence counts as part of the block. Without one, the code runs to the
            // last line.
            const std::size_t end = j < n ? j : n - 1;
            nesting.clear();
            add(out, counter, i, end, VelmorBlock::Code{std::move(lang), std::move(code)});
            i = end + 1;
            continue;
        }
        std::size_t level = 0;
        // Closing marks are dropped as well: "## Title ##" gives level 2 and "Title".
        if (startsHeading(t, false, &level)) {
            std::string_view rest = VelmorMarkdown::trimmed(t.substr(level));
            while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
            rest = VelmorMarkdown::trimmed(rest);
            nesting.clear();
            add(out, counter, i, i, VelmorBlock::Heading{static_cast<int>(level), inlineOf(rest)});
            ++i;
            continue;
        }
        // Takes the untrimmed line, since the indent decides the item's depth.
        const std::optional<VelmorMarkdown::Marker> marker = VelmorMarkdown::listMarker(line);
        // The marker wins: "- - -" is an item because "- " opens a list, while "---" has no marker
        // and is a rule.
        if (!marker && VelmorMarkdown::isRule(t)) {
            nesting.clear();
            add(out, counter, i, i, VelmorBlock::Rule{});
            ++i;
            continue;
        }
        // At the depth limit the line falls through to the later tests instead of starting another
        // parser.
        if (t.front() == '>' && m_depth < kMaxQuoteDepth) {
            std::vector<std::string_view> inner;
            std::size_t j = i;
            while (j < n) {
                std::string_view q = VelmorMarkdown::trimmed(m_lines[j]);
                if (q.empty() || q.front() != '>') break;
                q.remove_prefix(1);
                // Just one space goes, so the indent of a list inside the quote survives.
                if (!q.empty() && q.front() == ' ') q.remove_prefix(1);
                inner.push_back(q);
                ++j;
            }
            // There is one inner line per source line, so shifting the offset by i keeps line
            // numbers true to the whole document.
            Parser nested(std::move(inner), m_offset + static_cast<int>(i), m_store, m_linker, m_keep,
                          m_depth + 1);
            // The children take their numbers before the quote does: a quote of two paragraphs at
            // the top gets number 2, after 0 and 1.
            std::vector<VelmorBlock> children = nested.run(counter);
            nesting.clear();
            add(out, counter, i, j - 1, VelmorBlock::Quote{std::move(children)});
            i = j;
            continue;
        }
        // Comes before the item branch, so "- a | b" above a separator line is a table header.
        if (VelmorMarkdown::isTableStart(m_lines, i)) {
            std::vector<VelmorText> header;
            for (const std::string& c : VelmorMarkdown::cells(line)) header.push_back(inlineOf(c));
            std::vector<VelmorBlock::Align> align;
            for (const std::string& c : VelmorMarkdown::cells(m_lines[i + 1])) {
                // ":-:" centers, "-:" trails, and ":-" or "-" leads.
                const bool lead = !c.empty() && c.front() == ':';
                const bool trail = !c.empty() && c.back() == ':';
                align.push_back(lead && trail ? VelmorBlock::Align::Center
                                : trail       ? VelmorBlock::Align::Trailing
                                              : VelmorBlock::Align::Leading);
            }
            std::vector<VelmorText> cells;
            std::size_t j = i + 2;
            while (j < n) {
                const std::string_view r = VelmorMarkdown::trimmed(m_lines[j]);
                // Any line with a "|" continues the table, even one that would start another block
                // elsewhere.
                if (r.empty() || r.find('|') == std::string_view::npos) break;
                std::vector<std::string> cs = VelmorMarkdown::cells(m_lines[j]);
                // Every row is made exactly as wide as the header, which VelmorRows needs to find
                // its cells. Under three header cells, "a | b" gains an empty third and a fourth
                // cell would be dropped.
                for (std::size_t k = 0; k < header.size(); ++k) {
                    cells.push_back(k < cs.size() ? inlineOf(cs[k]) : VelmorText{});
                }
                ++j;
            }
            nesting.clear();
            const auto width = static_cast<std::uint32_t>(header.size());
            add(out, counter, i, j - 1,
                VelmorBlock::Table{VelmorList<VelmorText>(std::move(header)),
                                   VelmorList<VelmorBlock::Align>(std::move(align)),
                                   VelmorRows(std::move(cells), width)});
            i = j;
            continue;
        }
        if (marker) {
            while (!nesting.empty() && nesting.back() > marker->indent) nesting.pop_back();
            // Deeper levels are closed by now. Indents 0, 2, 4, 2 give depths 0, 1, 2, 1; an
            // indent of 1 after 0 and 2 replaces the 2 and also has depth 1.
            if (nesting.empty() || nesting.back() != marker->indent) nesting.push_back(marker->indent);
            const int depth = static_cast<int>(nesting.size()) - 1;
            std::string& text = m_text;
            text.assign(marker->text);
            std::size_t j = i + 1;
            while (j < n && continues(j)) {
                text += m_keep ? '\n' : ' ';
                text += VelmorMarkdown::trimmed(m_lines[j]);
                ++j;
            }
            add(out, counter, i, j - 1,
                VelmorBlock::Item{VelmorMarker(marker->marker), depth, inlineOf(text)});
            i = j;
            continue;
        }
        std::string& text = m_text;
        text.assign(t);
        std::size_t j = i + 1;
        while (j < n && continues(j)) {
            // Read from the raw line, because the trimmed text has already lost the two trailing
            // spaces that ask for a hard break: "one  " then "two" joins as "one\ntwo".
            const std::string_view prev = m_lines[j - 1];
            const bool hard = m_keep || (prev.size() >= 2 && prev.substr(prev.size() - 2) == "  ") ||
                              (!text.empty() && text.back() == '\\');
            text += hard ? '\n' : ' ';
            text += VelmorMarkdown::trimmed(m_lines[j]);
            ++j;
        }
        nesting.clear();
        add(out, counter, i, j - 1, VelmorBlock::Paragraph{inlineOf(text)});
        i = j;
    }
    out.shrink_to_fit();
    return out;
}

}  // namespace

std::string_view VelmorMarkdown::trimmed(std::string_view s) {
    std::size_t a = 0;
    while (a < s.size()) {
        const std::size_t k = spaceAt(s, a);
        if (!k) break;
        a += k;
    }
    std::size_t b = s.size();
    while (b > a) {
        // The view is cut at b, so spaceAt can't match bytes already trimmed off.
        const std::size_t k = spaceBefore(s.substr(0, b), b);
        if (!k) break;
        b -= k;
    }
    return s.substr(a, b - a);
}

bool VelmorMarkdown::isRule(std::string_view line) {
    char first = 0;
    int count = 0;
    for (char c : line) {
        // Spaces are skipped but a tab is not, so "-\t-\t-" is no rule.
        if (c == ' ') continue;
        if (count == 0) {
            if (c != '-' && c != '*' && c != '_') return false;
            first = c;
        } else if (c != first) {
            return false;
        }
        ++count;
    }
    return count >= 3;
}

std::optional<VelmorMarkdown::Marker> VelmorMarkdown::listMarker(std::string_view line) {
    int indent = 0;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        // A tab counts as four columns wherever it stands, so a space and a tab give 5.
        indent += line[i] == '\t' ? 4 : 1;
        ++i;
    }
    const std::string_view rest = line.substr(i);
    if (rest.empty()) return std::nullopt;
    // The space is required, which keeps "**bold**" and "---" from reading as bullets.
    if ((rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest.size() >= 2 && rest[1] == ' ') {
        return Marker{"\u2022", indent, rest.substr(2)};
    }
    std::size_t at = 0;
    int digits = 0;
    // Reads up to ten digits so that a tenth can be seen and the line rejected below.
    while (at < rest.size() && digits <= 9) {
        UChar32 c;
        std::size_t next = at;
        U8_NEXT(reinterpret_cast<const uint8_t*>(rest.data()), next, rest.size(), c);
        // U8_NEXT gives a negative value for ill-formed bytes, which must not reach the ICU
        // lookup.
        if (c < 0 || !isNumeric(c)) break;
        at = next;
        ++digits;
    }
    if (digits < 1 || digits > 9) return std::nullopt;
    if (at + 1 >= rest.size() || (rest[at] != '.' && rest[at] != ')') || rest[at + 1] != ' ')
        return std::nullopt;
    // Both "12. x" and "12) x" give the marker "12." and the text "x", which is a view into
    // `line`.
    return Marker{std::string(rest.substr(0, at)) + ".", indent, rest.substr(at + 2)};
}

bool VelmorMarkdown::isSeparator(std::string_view s) {
    // ws* |? ws* cell (| ws* cell)* |? ws* with cell = :? -+ :? ws*
    std::size_t i = wsRun(s, 0);
    if (i < s.size() && s[i] == '|') i = wsRun(s, i + 1);
    // Moves `at` past the cell and its trailing space on success, and leaves it alone on failure.
    const auto cell = [&](std::size_t& at) {
        std::size_t k = at;
        if (k < s.size() && s[k] == ':') ++k;
        const std::size_t dashes = k;
        while (k < s.size() && s[k] == '-') ++k;
        if (k == dashes) return false;
        if (k < s.size() && s[k] == ':') ++k;
        at = wsRun(s, k);
        return true;
    };
    if (!cell(i)) return false;
    while (i < s.size() && s[i] == '|') {
        std::size_t k = wsRun(s, i + 1);
        if (k < s.size() && (s[k] == ':' || s[k] == '-')) {
            if (!cell(k)) return false;
            i = k;
        } else {
            // A pipe with no cell after it must be the closing one. In "|:--|--:|" the last pipe
            // is at index 8, k becomes 9, the size, and the line passes.
            return k == s.size();
        }
    }
    return i == s.size();
}

bool VelmorMarkdown::isTableStart(const std::vector<std::string_view>& lines, std::size_t index) {
    if (index + 1 >= lines.size()) return false;
    if (lines[index].find('|') == std::string_view::npos) return false;
    const std::string_view next = lines[index + 1];
    // The dash search is a quick way out: each separator cell needs a dash anyway.
    return next.find('-') != std::string_view::npos && isSeparator(next);
}

std::vector<std::string> VelmorMarkdown::cells(std::string_view line) {
    std::string_view t = trimmed(line);
    if (!t.empty() && t.front() == '|') t.remove_prefix(1);
    // One outer pipe is dropped at each end, but an escaped one at the end belongs to the last
    // cell.
    if (!t.empty() && t.back() == '|' && !(t.size() >= 2 && t[t.size() - 2] == '\\')) t.remove_suffix(1);
    std::vector<std::string> out;
    std::string cell;
    bool escaped = false;
    bool inCode = false;
    for (char c : t) {
        if (escaped) {
            // Only "\|" is resolved here; other escapes keep their backslash for the inline
            // reader. So "a \| b | c" gives "a | b" and "c".
            if (c != '|') cell += '\\';
            cell += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '`') {
            // Pipes between backticks don't split cells; after an unclosed backtick the rest of
            // the line is one cell.
            inCode = !inCode;
            cell += c;
        } else if (c == '|' && !inCode) {
            out.emplace_back(trimmed(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (escaped) cell += '\\';
    // Added even when empty, so there is at least one cell and a table's width is never 0.
    out.emplace_back(trimmed(cell));
    return out;
}

namespace {

// A parsed document is kept while it is shown: drop the room the lists grew into while reading.
void fitted(std::vector<VelmorBlock>& blocks) {
    blocks.shrink_to_fit();
    for (VelmorBlock& b : blocks) {
        // The recursion follows quote nesting, so it is bounded by kMaxQuoteDepth.
        if (auto* q = std::get_if<VelmorBlock::Quote>(&b.kind)) fitted(q->blocks);
    }
}

}  // namespace

VelmorDoc VelmorMarkdown::parse(std::string_view input, const Linker& linker, bool keepLineBreaks) {
    // Any bytes come in; ill-formed UTF-8 is repaired once so every later step sees whole characters.
    std::string repaired;
    if (!isValidUtf8(input)) {
        repaired = repairUtf8(input);
        input = repaired;
    }
    // Declared outside the branch because `input`, and later every line view, points into it until
    // parsing ends.
    std::string normal;
    if (input.find("\r\n") != std::string_view::npos) {
        normal.reserve(input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            // Only a "\r" right before "\n" goes; a lone one stays as text. The block rules can
            // then look at line ends directly, as the two-space break does.
            if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
            normal += input[i];
        }
        input = normal;
    }
    std::vector<std::string_view> lines = splitLines(input);
    VelmorDoc doc;
    int offset = 0;
    if (std::optional<VelmorFrontMatter> fm = VelmorFrontMatter::read(lines)) {
        doc.meta = std::move(fm->pairs);
        offset = static_cast<int>(fm->closing) + 1;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(fm->closing) + 1);
    }
    const Linker none;
    // The texts hold the store; this hold only keeps it while nothing else does yet.
    const VelmorStoreRef store(new VelmorTextStore);
    // A starting size, not a limit: texts refer to the store by offset, so it may still grow.
    store->chars.reserve(input.size());
    Parser parser(std::move(lines), offset, *store.get(), linker ? linker : none, keepLineBreaks);
    int counter = 0;
    doc.blocks = parser.run(counter);
    fitted(doc.blocks);
    store->fit();
    return doc;
}

}  // namespace velmor
