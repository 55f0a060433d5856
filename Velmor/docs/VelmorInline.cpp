// The inline reader: code spans, emphasis, strong, strikethrough, links and autolinks, backslash
// escapes and hard breaks. Line breaks and runs of spaces stay as written; block syntax is not
// read here; raw HTML and entities stay literal text. Emphasis follows the usual delimiter-run
// rules with a linked delimiter list and per-kind search floors, so no input makes it quadratic.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "Velmor/docs/VelmorMarkdown.h"

namespace velmor {

namespace {

// Covers all 32 ASCII punctuation characters, symbols such as "$", "+" and "|" included, whatever
// the locale. The same set decides what a backslash can escape.
bool asciiPunct(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isWhite(UChar32 c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c >= 0x80 && u_isUWhiteSpace(c));
}

// ICU's u_ispunct leaves symbols out, so their four categories are added: "€" counts as
// punctuation beside a delimiter run.
bool isPunct(UChar32 c) {
    if (c < 0x80) return asciiPunct(static_cast<unsigned char>(c));
    const int8_t type = u_charType(c);
    return u_ispunct(c) || type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL ||
           type == U_OTHER_SYMBOL;
}

// Works byte by byte: a space becomes "%20" and "é", two bytes in UTF-8, becomes "%C3%A9". "%",
// "?" and "#" are not kept, so in a file name they cannot turn into an escape, a query or a
// fragment.
std::string percentEncodedPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A piece of the text: finished characters, a delimiter run, or an opening bracket whose partner
// is not known yet. Tokens stay in text order and are not erased during a read, so the indices
// held by brackets, ranges and links stay valid. A token leaves the output by having no characters
// left.
struct Tok {
    enum class Type : std::uint8_t { Text, Delim, Open };
    Type type = Type::Text;
    std::uint8_t intents = 0;
    char ch = 0;
    bool canOpen = false;
    bool canClose = false;
    // The run's length as written, which the matching rules go by. `count` falls as pairs take
    // characters, and what remains of it is printed.
    int origCount = 0;
    int count = 0;
    // Text: its characters, Open: "[" or "![", as a range of the reader's character buffer.
    std::uint32_t at = 0;
    std::uint32_t size = 0;
};

struct Bracket {
    std::size_t tok;
    bool image;
    bool active;
    int delimFloor;  // first delimiter node that belongs inside the brackets
};

struct Range {
    std::size_t from;  // first token inside
    std::size_t to;    // one past the last token inside
    std::uint8_t intent;
};

// Half-open like Range. read() keeps pointers to these urls, so the list must not grow once they
// are taken.
struct LinkRange {
    std::size_t from;
    std::size_t to;
    std::string url;
};

// What a reader grows while it reads one text. One is kept per thread and lent to each text in
// turn, so a document's paragraphs reuse the room the ones before them grew instead of each
// allocating its own; one a text of its own had to grow large is let go again.
struct Scratch {
    std::string chars;
    std::vector<Tok> toks;
    std::vector<Bracket> brackets;
    std::vector<std::size_t> nodeTok;
    std::vector<int> prev;
    std::vector<int> next;
    std::vector<char> removed;
    std::vector<Range> ranges;
    std::vector<LinkRange> links;
    std::vector<std::size_t> noCloserFrom;
    // clear() leaves this and linkOf alone, because read() refills both with assign before using
    // them.
    std::array<std::vector<int>, 3> diff;
    std::vector<const std::string*> linkOf;
    // Also left alone by clear(): the Reader constructor calls clear() after the flag has been
    // set.
    bool busy = false;

    void clear() {
        chars.clear();
        toks.clear();
        brackets.clear();
        nodeTok.clear();
        prev.clear();
        next.clear();
        removed.clear();
        ranges.clear();
        links.clear();
        noCloserFrom.clear();
    }
    // Tests capacity rather than size, since clearing a vector empties it but keeps its room.
    bool large() const { return toks.capacity() > 4096 || chars.capacity() > 65536; }
};

class Reader {
public:
    // The members refer straight into the scratch and its old contents are dropped here, so two
    // readers at work must not share one.
    Reader(std::string_view s, Scratch& scratch)
        : m_s(s),
          m_x(scratch),
          m_chars(scratch.chars),
          m_toks(scratch.toks),
          m_brackets(scratch.brackets),
          m_nodeTok(scratch.nodeTok),
          m_prev(scratch.prev),
          m_next(scratch.next),
          m_removed(scratch.removed),
          m_ranges(scratch.ranges),
          m_links(scratch.links),
          m_noCloserFrom(scratch.noCloserFrom) {
        scratch.clear();
    }

    // Adds the text's characters and runs to the store. A code span that is no link yet is offered
    // to the linker once, as its run is made.
    VelmorText read(VelmorTextStore& store, const VelmorMarkdown::Linker& linker);

private:
    // The start of the text reads as a line break and so counts as white space for a run standing
    // there. Bytes that are not valid UTF-8 read as U+FFFD.
    UChar32 before(std::size_t i) const {
        if (i == 0) return '\n';
        std::int32_t at = static_cast<std::int32_t>(i);
        UChar32 c;
        U8_PREV(reinterpret_cast<const uint8_t*>(m_s.data()), 0, at, c);
        return c < 0 ? 0xFFFD : c;
    }
    UChar32 at(std::size_t i) const {
        if (i >= m_s.size()) return '\n';
        std::size_t k = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(m_s.data()), k, m_s.size(), c);
        return c < 0 ? 0xFFFD : c;
    }
    // The view points into m_chars and must not be kept across an append.
    std::string_view textOf(const Tok& t) const { return std::string_view(m_chars).substr(t.at, t.size); }
    // A token of the type whose characters start at the end of the buffer.
    Tok& push(Tok::Type type, std::string_view chars = {}) {
        Tok t;
        t.type = type;
        t.at = static_cast<std::uint32_t>(m_chars.size());
        t.size = static_cast<std::uint32_t>(chars.size());
        m_chars += chars;
        m_toks.push_back(t);
        return m_toks.back();
    }
    // Extends the last token if it is text with the same intents and its characters end the
    // buffer; otherwise it starts a new one. An empty text token pushed beforehand therefore
    // catches what follows and keeps it apart from the token before.
    void literal(std::string_view chars, std::uint8_t intents = 0) {
        if (!m_toks.empty()) {
            Tok& last = m_toks.back();
            if (last.type == Tok::Type::Text && last.intents == intents &&
                last.at + last.size == m_chars.size()) {
                m_chars += chars;
                last.size += static_cast<std::uint32_t>(chars.size());
                return;
            }
        }
        push(Tok::Type::Text, chars).intents = intents;
    }
    bool codeSpan(std::size_t& i);
    void delimiterRun(std::size_t& i);
    bool autolink(std::size_t& i);
    void closeBracket(std::size_t& i);
    std::optional<std::string> destination(std::size_t& i) const;
    void processEmphasis(int floor);
    void removeNode(int node);

    std::string_view m_s;
    Scratch& m_x;
    std::string& m_chars;  // the characters of every text and opener token
    std::vector<Tok>& m_toks;
    std::vector<Bracket>& m_brackets;
    // The delimiter list: nodes in token order, linked so removal is cheap.
    std::vector<std::size_t>& m_nodeTok;
    std::vector<int>& m_prev;
    std::vector<int>& m_next;
    std::vector<char>& m_removed;
    int m_last = -1;
    std::vector<Range>& m_ranges;
    std::vector<LinkRange>& m_links;
    // Closing backtick runs of a length known to be absent past a position.
    std::vector<std::size_t>& m_noCloserFrom;
};

// A run of n backticks is closed only by the next run of exactly n, so in "``a`b``" the single
// backtick is content. Without a closer the run turns literal and reading resumes right behind it,
// so the text after it still gets its emphasis and links.
bool Reader::codeSpan(std::size_t& i) {
    std::size_t j = i;
    while (j < m_s.size() && m_s[j] == '`') ++j;
    const std::size_t n = j - i;
    // An earlier search for this length, begun at or before this point, found nothing, so another
    // would fail too. Without this, many unmatched runs would each scan to the end.
    if (n < m_noCloserFrom.size() && m_noCloserFrom[n] != std::string_view::npos && m_noCloserFrom[n] <= j) {
        literal(m_s.substr(i, n));
        i = j;
        return true;
    }
    std::size_t k = j;
    while (true) {
        k = m_s.find('`', k);
        if (k == std::string_view::npos) break;
        std::size_t e = k;
        while (e < m_s.size() && m_s[e] == '`') ++e;
        if (e - k == n) {
            // Line breaks read as spaces; one space off each end when both ends have one and
            // something else is inside.
            std::string_view code = m_s.substr(j, k - j);
            const auto space = [](char c) { return c == ' ' || c == '\n'; };
            if (code.size() >= 2 && space(code.front()) && space(code.back()) &&
                std::any_of(code.begin(), code.end(), [&](char c) { return !space(c); })) {
                code = code.substr(1, code.size() - 2);
            }
            Tok& t = push(Tok::Type::Text, code);
            t.intents = kCode;
            // Starts at this token's own characters, since line breaks in earlier text must stay.
            std::replace(m_chars.begin() + t.at, m_chars.end(), '\n', ' ');
            i = e;
            return true;
        }
        k = e;
    }
    // Slots not searched yet hold npos, which the test above takes as nothing known.
    if (m_noCloserFrom.size() <= n) m_noCloserFrom.resize(n + 1, std::string_view::npos);
    m_noCloserFrom[n] = j;
    literal(m_s.substr(i, n));
    i = j;
    return true;
}

void Reader::delimiterRun(std::size_t& i) {
    const char c = m_s[i];
    std::size_t j = i;
    while (j < m_s.size() && m_s[j] == c) ++j;
    const int n = static_cast<int>(j - i);
    // Strikethrough takes one or two tildes; a longer run never becomes a delimiter.
    if (c == '~' && n > 2) {
        literal(m_s.substr(i, j - i));
        i = j;
        return;
    }
    const UChar32 b = before(i);
    const UChar32 a = at(j);
    // `left` means the run leans on the character after it, `right` on the one before it. In "2 *
    // 3" both neighbours are white space, so the star can neither open nor close and stays
    // literal.
    const bool left = !isWhite(a) && (!isPunct(a) || isWhite(b) || isPunct(b));
    const bool right = !isWhite(b) && (!isPunct(b) || isWhite(a) || isPunct(a));
    Tok& t = push(Tok::Type::Delim);
    t.ch = c;
    t.origCount = t.count = n;
    // Underscores inside words must stay: in "snake_case" the run is both left and right with no
    // punctuation beside it, so it can neither open nor close.
    if (c == '_') {
        t.canOpen = left && (!right || isPunct(b));
        t.canClose = right && (!left || isPunct(a));
    } else {
        t.canOpen = left;
        t.canClose = right;
    }
    // Node numbers grow in text order and are not reused, so comparing two numbers compares
    // positions. The floors in processEmphasis rely on this.
    const int node = static_cast<int>(m_nodeTok.size());
    m_nodeTok.push_back(m_toks.size() - 1);
    m_prev.push_back(m_last);
    m_next.push_back(-1);
    m_removed.push_back(0);
    if (m_last >= 0) m_next[static_cast<std::size_t>(m_last)] = node;
    m_last = node;
    i = j;
}

// Takes the node out of the matching only. Its token keeps its remaining count, so unmatched
// characters are still printed.
void Reader::removeNode(int node) {
    const auto u = static_cast<std::size_t>(node);
    if (m_removed[u]) return;
    m_removed[u] = 1;
    const int p = m_prev[u];
    const int n = m_next[u];
    if (p >= 0) m_next[static_cast<std::size_t>(p)] = n;
    if (n >= 0) m_prev[static_cast<std::size_t>(n)] = p;
    if (m_last == node) m_last = p;
}

// Pairs the delimiters from node `floor` on, going forward over closers and looking back from each
// for the nearest opener that fits. Each pair becomes a Range and takes characters off both
// tokens. No node from the floor on is left in the list afterwards.
void Reader::processEmphasis(int floor) {
    // Search floors per delimiter character, closer length modulo 3 and whether the closer can open.
    std::array<int, 18> bottoms;
    // The value floor - 1 bars each node before the floor, so a run inside brackets cannot pair
    // with one outside.
    bottoms.fill(floor - 1);
    // Three characters, three remainders and two opening states make 18 slots; a "**" that can
    // also open gets 0 * 6 + 2 * 2 + 1 = 5. Tilde runs are one or two long, so the remainder keeps
    // their two lengths apart as well.
    const auto key = [](const Tok& t) {
        const int ch = t.ch == '*' ? 0 : t.ch == '_' ? 1 : 2;
        return ch * 6 + (t.origCount % 3) * 2 + (t.canOpen ? 1 : 0);
    };
    int node = m_last;
    // Walk back to the first node at or after the floor.
    int first = -1;
    while (node >= 0 && node >= floor) {
        first = node;
        node = m_prev[static_cast<std::size_t>(node)];
    }
    int pos = first;
    while (pos >= 0) {
        Tok& closer = m_toks[m_nodeTok[static_cast<std::size_t>(pos)]];
        if (!closer.canClose || closer.count == 0) {
            pos = m_next[static_cast<std::size_t>(pos)];
            continue;
        }
        const int k = key(closer);
        int found = -1;
        for (int o = m_prev[static_cast<std::size_t>(pos)];
             o >= 0 && o > bottoms[static_cast<std::size_t>(k)]; o = m_prev[static_cast<std::size_t>(o)]) {
            const Tok& op = m_toks[m_nodeTok[static_cast<std::size_t>(o)]];
            if (op.ch != closer.ch || !op.canOpen || op.count == 0) continue;
            if (closer.ch == '~') {
                // Tildes pair only at equal length: "~~a~" has no strikethrough.
                if (op.count != closer.count) continue;
            } else if ((op.canClose || closer.canOpen) && (op.origCount + closer.origCount) % 3 == 0 &&
                       !(op.origCount % 3 == 0 && closer.origCount % 3 == 0)) {
                continue;
            }
            found = o;
            break;
        }
        if (found < 0) {
            // No opener before this closer fits its kind, so later closers with the same key stop
            // here. The floor is the node before it, not the closer itself, which may yet open for
            // one of them.
            bottoms[static_cast<std::size_t>(k)] = m_prev[static_cast<std::size_t>(pos)];
            const int next = m_next[static_cast<std::size_t>(pos)];
            // A run that can open stays in the list for a later closer.
            if (!closer.canOpen) removeNode(pos);
            pos = next;
            continue;
        }
        Tok& op = m_toks[m_nodeTok[static_cast<std::size_t>(found)]];
        // Takes two characters when both sides have them, else one. "***a***" matches twice: first
        // 2 and 2 for strong, then the remaining 1 and 1 for emphasis over the same token.
        const int use = closer.ch == '~' ? closer.count : (op.count >= 2 && closer.count >= 2 ? 2 : 1);
        const std::uint8_t intent = closer.ch == '~' ? kStrikethrough : use == 2 ? kStrong : kEmphasized;
        op.count -= use;
        closer.count -= use;
        // Covers the tokens between the two runs, so unused characters stay outside: "**a*" gives
        // a literal "*" and then an emphasized "a".
        m_ranges.push_back(Range{m_nodeTok[static_cast<std::size_t>(found)] + 1,
                                 m_nodeTok[static_cast<std::size_t>(pos)], intent});
        // Runs between the two ends are dropped so that pairs cannot cross. In "*a _b* c_" the
        // first underscore goes here, and the last one then finds no opener.
        for (int mid = m_next[static_cast<std::size_t>(found)]; mid >= 0 && mid != pos;) {
            const int next = m_next[static_cast<std::size_t>(mid)];
            removeNode(mid);
            mid = next;
        }
        if (op.count == 0) removeNode(found);
        // A closer with characters left stays current and looks for a further opener.
        if (closer.count == 0) {
            const int next = m_next[static_cast<std::size_t>(pos)];
            removeNode(pos);
            pos = next;
        }
    }
    // Every delimiter from the floor on is settled: what is left stays literal.
    for (int n = m_last; n >= 0 && n >= floor;) {
        const int p = m_prev[static_cast<std::size_t>(n)];
        removeNode(n);
        n = p;
    }
}

// Reads "(destination)" or "(destination "title")" from i. i moves only on success, so after a
// failure the caller goes on right behind the "]". Empty brackets succeed with an empty
// destination, which is not the same as none.
std::optional<std::string> Reader::destination(std::size_t& i) const {
    std::size_t k = i;
    if (k >= m_s.size() || m_s[k] != '(') return std::nullopt;
    ++k;
    const auto skipWhite = [&] {
        while (k < m_s.size() && (m_s[k] == ' ' || m_s[k] == '\t' || m_s[k] == '\n')) ++k;
    };
    skipWhite();
    std::string dest;
    // The form in angle brackets may hold spaces and unpaired parentheses, but no line break: "(<a
    // b>)" gives "a b".
    if (k < m_s.size() && m_s[k] == '<') {
        ++k;
        while (k < m_s.size() && m_s[k] != '>' && m_s[k] != '\n' && m_s[k] != '<') {
            if (m_s[k] == '\\' && k + 1 < m_s.size() && asciiPunct(static_cast<unsigned char>(m_s[k + 1])))
                ++k;
            dest += m_s[k++];
        }
        if (k >= m_s.size() || m_s[k] != '>') return std::nullopt;
        ++k;
    } else {
        // Parentheses inside the destination must balance: "(a(b)c)" gives "a(b)c". With depth at
        // 0, a ")" ends the destination and is left for the final check.
        int depth = 0;
        while (k < m_s.size()) {
            const auto c = static_cast<unsigned char>(m_s[k]);
            if (c <= 0x20 || c == 0x7F) break;
            if (c == '\\' && k + 1 < m_s.size() && asciiPunct(static_cast<unsigned char>(m_s[k + 1]))) {
                dest += m_s[k + 1];
                k += 2;
                continue;
            }
            if (c == '(') {
                if (++depth > 32) return std::nullopt;
            } else if (c == ')') {
                if (depth == 0) break;
                --depth;
            }
            dest += static_cast<char>(c);
            ++k;
        }
        if (depth != 0) return std::nullopt;
    }
    const std::size_t afterDest = k;
    skipWhite();
    // A title needs white space before it, hence the comparison with afterDest. It must be closed,
    // but its text is not kept.
    if (k < m_s.size() && k > afterDest && (m_s[k] == '"' || m_s[k] == '\'' || m_s[k] == '(')) {
        const char close = m_s[k] == '(' ? ')' : m_s[k];
        ++k;
        while (k < m_s.size() && m_s[k] != close) {
            if (m_s[k] == '\\' && k + 1 < m_s.size()) ++k;
            ++k;
        }
        if (k >= m_s.size()) return std::nullopt;
        ++k;
        skipWhite();
    }
    if (k >= m_s.size() || m_s[k] != ')') return std::nullopt;
    i = k + 1;
    return dest;
}

// Decides whether the last open bracket becomes a link or an image. Without a destination both
// brackets stay as literal characters, and the delimiters inside remain free to pair with ones
// outside.
void Reader::closeBracket(std::size_t& i) {
    ++i;  // past "]"
    if (m_brackets.empty()) {
        literal("]");
        return;
    }
    const Bracket open = m_brackets.back();
    m_brackets.pop_back();
    std::optional<std::string> dest;
    // An inactive bracket is popped all the same, so that each "]" keeps answering to its own "[".
    if (open.active) dest = destination(i);
    if (!dest) {
        literal("]");
        return;
    }
    // Settles the delimiters inside before going on, so none can pair across the bracket. In
    // "*[a*](b)" the inner star stays literal in the link and the outer one finds no partner.
    processEmphasis(open.delimFloor);
    Tok& opener = m_toks[open.tok];
    // Emptying the opener takes "[" or "![" out of the output without moving any token.
    opener.type = Tok::Type::Text;
    opener.size = 0;
    if (!open.image) {
        m_links.push_back(LinkRange{open.tok + 1, m_toks.size(), std::move(*dest)});
        // No link inside a link.
        for (Bracket& b : m_brackets) {
            // In "[a [b](c) d](e)" only the inner link counts and the outer brackets print as they
            // are. Images stay active, since an image may hold a link.
            if (!b.image) b.active = false;
        }
    }
    // Text after the closing bracket starts a token of its own, outside the link.
    push(Tok::Type::Text);
}

// Returns false with i unmoved when the text is no autolink; the caller then writes "<" as it
// stands.
bool Reader::autolink(std::size_t& i) {
    const std::size_t close = m_s.find_first_of("<> \t\n", i + 1);
    // The first of these characters after "<" has to be ">", so white space or another "<" rules
    // the autolink out, as does "<>".
    if (close == std::string_view::npos || m_s[close] != '>' || close == i + 1) return false;
    const std::string_view body = m_s.substr(i + 1, close - i - 1);
    std::string url;
    std::size_t s = 0;
    while (s < body.size() && (std::isalnum(static_cast<unsigned char>(body[s])) || body[s] == '+' ||
                               body[s] == '.' || body[s] == '-')) {
        ++s;
    }
    // A scheme is 2 to 32 characters, starts with a letter and ends at a colon. "<a:b>" is too
    // short for one, and "<me@host>" goes on to become "mailto:me@host".
    if (s >= 2 && s <= 32 && s < body.size() && body[s] == ':' &&
        std::isalpha(static_cast<unsigned char>(body[0]))) {
        url = std::string(body);
    } else if (body.find('@') != std::string_view::npos && body.front() != '@' && body.back() != '@') {
        url = "mailto:" + std::string(body);
    } else {
        return false;
    }
    literal(body);
    m_links.push_back(LinkRange{m_toks.size() - 1, m_toks.size(), std::move(url)});
    // The autolink's text must not merge with what follows.
    push(Tok::Type::Text);
    i = close + 1;
    return true;
}

// Works in three steps: split the text into tokens, resolving brackets on the way; pair the
// remaining delimiters; then write characters and runs to the store, with intents and links worked
// out per token.
VelmorText Reader::read(VelmorTextStore& store, const VelmorMarkdown::Linker& linker) {
    std::size_t i = 0;
    const std::size_t n = m_s.size();
    while (i < n) {
        const char c = m_s[i];
        switch (c) {
            case '\\':
                // A hard break: the backslash goes and the line break stays.
                if (i + 1 < n && m_s[i + 1] == '\n') {
                    literal("\n");
                    i += 2;
                } else if (i + 1 < n && asciiPunct(static_cast<unsigned char>(m_s[i + 1]))) {
                    literal(m_s.substr(i + 1, 1));
                    i += 2;
                } else {
                    literal("\\");
                    ++i;
                }
                break;
            case '`':
                codeSpan(i);
                break;
            case '*':
            case '_':
            case '~':
                delimiterRun(i);
                break;
            case '!':
                if (i + 1 < n && m_s[i + 1] == '[') {
                    push(Tok::Type::Open, "![");
                    // The present node count becomes the floor: delimiters inside the bracket are
                    // numbered from here on.
                    m_brackets.push_back(
                        Bracket{m_toks.size() - 1, true, true, static_cast<int>(m_nodeTok.size())});
                    i += 2;
                } else {
                    literal("!");
                    ++i;
                }
                break;
            case '[': {
                push(Tok::Type::Open, "[");
                m_brackets.push_back(
                    Bracket{m_toks.size() - 1, false, true, static_cast<int>(m_nodeTok.size())});
                ++i;
                break;
            }
            case ']':
                closeBracket(i);
                break;
            case '<':
                if (!autolink(i)) {
                    literal("<");
                    ++i;
                }
                break;
            default: {
                // Takes all ordinary characters in one step. This set has to match the cases
                // above, or a special character in mid-text would be swallowed.
                std::size_t j = i + 1;
                while (j < n && std::string_view("\\`*_~![]<").find(m_s[j]) == std::string_view::npos) ++j;
                literal(m_s.substr(i, j - i));
                i = j;
            }
        }
    }
    // Handles what no finished link has settled, including delimiters inside brackets that turned
    // out to be literal.
    processEmphasis(0);

    // Per-token intents from the emphasis ranges, by difference counts per intent.
    const std::size_t count = m_toks.size();
    std::array<std::vector<int>, 3>& diff = m_x.diff;
    for (auto& d : diff) d.assign(count + 1, 0);
    // A range from token 1 up to 3 adds 1 at slot 1 and takes 1 off at slot 3, so the running sum
    // below is 1 for tokens 1 and 2 only. Many nested ranges thus cost two steps each instead of
    // one per token.
    for (const Range& r : m_ranges) {
        const std::size_t slot = r.intent == kEmphasized ? 0 : r.intent == kStrong ? 1 : 2;
        if (r.from >= r.to) continue;
        ++diff[slot][r.from];
        --diff[slot][r.to];
    }
    std::vector<const std::string*>& links = m_x.linkOf;
    links.assign(count, nullptr);
    // Links are listed in the order they were completed, inner before outer, and the first to
    // claim a token keeps it.
    for (const LinkRange& l : m_links) {
        for (std::size_t t = l.from; t < l.to && t < count; ++t) {
            if (!links[t]) links[t] = &l.url;
        }
    }
    const auto at = static_cast<std::uint32_t>(store.chars.size());
    const std::size_t firstRun = store.runs.size();
    // The link of the last run written, to tell whether the next one continues it.
    const std::string* lastLink = nullptr;
    std::array<int, 3> depth{};
    for (std::size_t t = 0; t < count; ++t) {
        // Must run for empty tokens too, since a range may begin or end at one.
        for (std::size_t s = 0; s < 3; ++s) depth[s] += diff[s][t];
        const Tok& tok = m_toks[t];
        // A delimiter left over is its characters, as many as no pair took.
        const bool delim = tok.type == Tok::Type::Delim;
        const std::string_view chars = delim ? std::string_view() : textOf(tok);
        const std::size_t length = delim ? static_cast<std::size_t>(tok.count) : chars.size();
        if (length == 0) continue;
        std::uint8_t intents = tok.intents;
        if (depth[0] > 0) intents |= kEmphasized;
        if (depth[1] > 0) intents |= kStrong;
        if (depth[2] > 0) intents |= kStrikethrough;
        // An empty destination is no link.
        const std::string* link = links[t] && !links[t]->empty() ? links[t] : nullptr;
        if (delim) {
            store.chars.append(length, tok.ch);
        } else {
            store.chars += chars;
        }
        // Run ends count from the start of this text, not of the store: a two-character text ends
        // at 2 wherever it sits.
        const auto end = static_cast<std::uint32_t>(store.chars.size() - at);
        // Compares the urls as well as the pointers, because each link holds its own string.
        // "[a](x)[b](x)" therefore becomes one run.
        const bool sameLink = link == lastLink || (link && lastLink && *link == *lastLink);
        // Code spans stay runs of their own, so each one is offered to the linker alone.
        if (store.runs.size() > firstRun && store.runs.back().intents == intents && sameLink &&
            !(intents & kCode)) {
            store.runs.back().end = end;
        } else {
            store.runs.push_back(VelmorTextStore::Run{end, intents, false});
            lastLink = link;
            if (link) {
                store.addLink(*link);
            } else if ((intents & kCode) && linker) {
                // `chars` points into the scratch buffer, so a linker that reads a text of its own
                // needs a different scratch until this call returns.
                if (std::optional<std::string> path = linker(chars)) {
                    store.addLink("velmor:///" + percentEncodedPath(*path));
                }
            }
        }
    }
    const auto size = static_cast<std::uint32_t>(store.chars.size() - at);
    return VelmorText{VelmorChars(&store, at, size),
                      VelmorRuns(&store, static_cast<std::uint32_t>(firstRun),
                                 static_cast<std::uint32_t>(store.runs.size() - firstRun))};
}

}  // namespace

VelmorText VelmorText::plain(std::string chars) {
    // Keeps the new store alive until the characters have taken their own hold. An empty text
    // takes none, and its store goes when this returns.
    const VelmorStoreRef store(new VelmorTextStore);
    store->chars = std::move(chars);
    const auto size = static_cast<std::uint32_t>(store->chars.size());
    return VelmorText{VelmorChars(store.get(), 0, size), VelmorRuns::whole(size)};
}

VelmorText VelmorText::plain(const VelmorChars& chars) {
    return VelmorText{chars, VelmorRuns::whole(static_cast<std::uint32_t>(chars.size()))};
}

bool VelmorText::anyRun(VelmorIntent intent) const {
    for (const VelmorRun& r : runs) {
        if (r.has(intent)) return true;
    }
    return false;
}

VelmorText VelmorMarkdown::inlineText(std::string_view text, const Linker& linker) {
    const VelmorStoreRef store(new VelmorTextStore);
    VelmorText out = inlineText(*store.get(), text, linker);
    store->fit();
    return out;
}

VelmorText VelmorMarkdown::inlineText(VelmorTextStore& store, std::string_view text, const Linker& linker) {
    const std::size_t first = store.runs.size();
    // The thread's scratch, unless a linker reading a text of its own is still using it.
    thread_local Scratch shared;
    // Costs next to nothing when the shared one is free, as it starts out empty.
    Scratch own;
    Scratch& scratch = shared.busy ? own : shared;
    struct Lend {
        Scratch& scratch;
        explicit Lend(Scratch& s) : scratch(s) { scratch.busy = true; }
        // Being a destructor, this frees the scratch even when the linker throws.
        ~Lend() {
            scratch.busy = false;
            // Assigning a fresh Scratch gives the grown memory back to the allocator.
            if (scratch.large()) scratch = Scratch{};
        }
    } lend(scratch);
    VelmorText out = Reader(text, scratch).read(store, linker);
    // A text that is one plain run (most cells, items and headings) needs no record.
    if (store.runs.size() == first + 1) {
        // The record was just added at the end, so removing it leaves the runs of other texts in
        // the store untouched. The text then describes its single run by length alone.
        const VelmorTextStore::Run only = store.runs.back();
        if (only.end == out.chars.size() && only.intents == 0 && !only.linked) {
            out.runs = VelmorRuns::whole(only.end);
            store.runs.pop_back();
        }
    }
    return out;
}

}  // namespace velmor
