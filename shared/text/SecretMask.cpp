#include "shared/text/SecretMask.h"

#include "shared/text/IcuRegex.h"
#include "shared/text/UnicodeText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmor::SecretMask {

namespace {

using text::IcuRegex;
using text::RegexMatch;

const icu::UnicodeString& removed() {
    static const icu::UnicodeString r(u"[secret removed]");
    return r;
}

// The text being masked and a scratch buffer kept across the steps of one call, so that a
// megabyte of text is not copied into freshly allocated memory at every step. At the start the
// text shares its buffer with the input; that buffer must never be written.
struct Work {
    icu::UnicodeString s;
    icu::UnicodeString spare;
    bool spareWritable = false;
    bool textIsInput = true;

    // One byte per code unit of `s` (ASCII as is, anything else 0x80), for fast literal search.
    std::string_view bytes() const {
        if (!m_bytesFresh) {
            m_bytes.resize(static_cast<size_t>(s.length()));
            const char16_t* b = s.getBuffer();
            for (int32_t i = 0; i < s.length(); ++i)
                m_bytes[static_cast<size_t>(i)] = b[i] < 0x80 ? static_cast<char>(b[i]) : '\x80';
            m_bytesFresh = true;
        }
        return m_bytes;
    }
    void changed() { m_bytesFresh = false; }

private:
    mutable std::string m_bytes;
    mutable bool m_bytesFresh = false;
};

// Gives the next position at or after `from` where a match may start, or -1. Must never skip a
// position where the pattern could match; it only spares the engine the hopeless ones.
using Candidates = std::function<int32_t(const Work&, int32_t)>;
// The replacement of a whole match, or nothing to leave it as it is.
using Decide = std::function<std::optional<icu::UnicodeString>(const icu::UnicodeString&, const RegexMatch&)>;
// Where a masked match really ends: a pattern takes a value only up to its bound, and the rest
// of a longer value must not stay visible after the replacement.
using Extend = std::function<int32_t(const icu::UnicodeString&, const RegexMatch&)>;

// Replaces the matches in `work.s`.
void replaceAll(Work& work, const IcuRegex& re, const Candidates& candidates, const Decide& decide,
                const Extend& extend = {}) {
    const icu::UnicodeString& s = work.s;
    icu::UnicodeString& spare = work.spare;
    if (!re.isValid()) return;
    IcuRegex::Scanner scanner = re.scan(s);
    int32_t copied = 0;
    int32_t from = 0;
    bool changed = false;
    while (from <= s.length()) {
        std::optional<RegexMatch> m;
        if (candidates) {
            for (int32_t c = candidates(work, from); c >= 0; c = candidates(work, c + 1)) {
                m = scanner.matchAt(c);
                if (m) break;
            }
        } else {
            m = scanner.find(from);
        }
        if (!m) break;
        if (auto replacement = decide(s, *m)) {
            if (!changed) {
                if (work.spareWritable && spare.getCapacity() >= s.length() + s.length() / 16) {
                    spare.remove();
                } else {
                    spare = icu::UnicodeString(s.length() + s.length() / 8 + 64, 0, 0);
                }
                changed = true;
            }
            spare.append(s, copied, m->start - copied);
            spare.append(*replacement);
            copied = extend ? std::max(m->end, extend(s, *m)) : m->end;
            from = copied > m->start ? copied : copied + 1;
            continue;
        }
        from = m->end > m->start ? m->end : m->end + 1;
    }
    if (!changed) return;
    spare.append(s, copied, s.length() - copied);
    work.s.swap(spare);
    work.changed();
    work.spareWritable = !work.textIsInput;
    work.textIsInput = false;
}

// The end of the run of `inRun` characters that starts at `at`.
template <typename Pred>
int32_t runEnd(const icu::UnicodeString& s, int32_t at, Pred inRun) {
    while (at < s.length() && inRun(s.charAt(at))) ++at;
    return at;
}

bool isAsciiAlnum(char16_t c);

// Whitespace as the patterns' \s sees it.
bool isPatternSpace(char16_t c) {
    if (c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r') return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Runs on over letters, digits and the characters of `extra`.
Extend alnumAnd(std::u16string_view extra) {
    return [extra](const icu::UnicodeString& s, const RegexMatch& m) {
        return runEnd(s, m.end,
                      [extra](char16_t c) { return isAsciiAlnum(c) || extra.find(c) != extra.npos; });
    };
}

// An assignment's value (group `g`): a quoted value that the bound cut before its closing quote
// runs on to that quote (or the line's end); an unquoted one over what is neither space nor quote.
Extend assignedValue(size_t g) {
    return [g](const icu::UnicodeString& s, const RegexMatch& m) {
        auto [start, end] = m.groups[g];
        char16_t first = s.charAt(start);
        if (first == u'"' || first == u'\'') {
            bool closed = end - start >= 2 && s.charAt(end - 1) == first;
            if (closed) return end;
            int32_t stop = runEnd(s, end, [first](char16_t c) { return c != first && c != u'\n'; });
            return stop < s.length() && s.charAt(stop) == first ? stop + 1 : stop;
        }
        return runEnd(s, end, [](char16_t c) { return !isPatternSpace(c) && c != u'"' && c != u'\''; });
    };
}

// What a header or bearer credential is made of besides letters and digits.
constexpr std::u16string_view kCredentialMarks = u"._~+/=-";

Decide replaceWhole() {
    return [](const icu::UnicodeString&, const RegexMatch&) { return std::optional(removed()); };
}

// Keeps the match up to the start of group `valueGroup` and masks the rest.
icu::UnicodeString keepBefore(const icu::UnicodeString& s, const RegexMatch& m, size_t valueGroup) {
    icu::UnicodeString r(s, m.start, m.groups[valueGroup].first - m.start);
    r.append(removed());
    return r;
}

// Candidate starts for a case-sensitive literal, `back` code units before each occurrence.
Candidates literal(std::string_view needle, int32_t back = 0) {
    return [needle, back](const Work& w, int32_t from) -> int32_t {
        std::string_view hay = w.bytes();
        size_t at = static_cast<size_t>(std::max(0, from + back));
        while ((at = hay.find(needle, at)) != std::string_view::npos) {
            int32_t start = static_cast<int32_t>(at) - back;
            if (start >= from && start <= w.s.length()) return start;
            ++at;
        }
        return -1;
    };
}

char16_t asciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Whether `needle` (lower-case ASCII) starts at `at` under case-insensitive matching. Besides
// ASCII letters, four letters fold to ASCII: the Kelvin sign to k, long s to s, and both sharp s
// to "ss"; no other letter's folding starts with an ASCII letter without a mark after it.
bool startsCaseless(std::u16string_view hay, size_t at, std::u16string_view needle) {
    size_t n = 0;
    while (n < needle.size()) {
        if (at >= hay.size()) return false;
        char16_t c = hay[at++];
        if (c == 0x00DF || c == 0x1E9E) {
            if (n + 1 >= needle.size() || needle[n] != u's' || needle[n + 1] != u's') return false;
            n += 2;
            continue;
        }
        char16_t folded = c == 0x212A ? u'k' : c == 0x017F ? u's' : asciiLower(c);
        if (folded != needle[n]) return false;
        ++n;
    }
    return true;
}

bool isAsciiAlnum(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// What must not stand before a match: nothing, an ASCII letter or digit (a look-behind), or
// also an underscore (a word boundary before a letter).
enum class Before { Anything, NoAlnum, NoWordChar };

// Candidate starts for ASCII words in any letter case (see startsCaseless).
Candidates caseless(std::vector<std::u16string_view> needles, Before before) {
    return [needles = std::move(needles), before](const Work& w, int32_t from) -> int32_t {
        std::u16string_view hay(w.s.getBuffer(), static_cast<size_t>(w.s.length()));
        for (size_t i = static_cast<size_t>(from); i < hay.size(); ++i) {
            if (i > 0 && before != Before::Anything) {
                char16_t p = hay[i - 1];
                if (isAsciiAlnum(p) || (before == Before::NoWordChar && p == u'_')) continue;
            }
            char16_t c = hay[i];
            char16_t first = c < 0x80                                      ? asciiLower(c)
                             : c == 0x212A                                 ? u'k'
                             : (c == 0x017F || c == 0x00DF || c == 0x1E9E) ? u's'
                                                                           : 0;
            if (first == 0) continue;
            for (std::u16string_view n : needles) {
                if (n[0] == first && startsCaseless(hay, i, n)) return static_cast<int32_t>(i);
            }
        }
        return -1;
    };
}

// Narrows assignment candidates to those followed, after a name and its qualifiers, by an
// optional quote, spaces or tabs and a colon or an equals sign, as the pattern requires. A name
// with its qualifiers spans at most 91 characters.
Candidates withSeparatorAfter(Candidates inner) {
    return [inner = std::move(inner)](const Work& w, int32_t from) -> int32_t {
        std::u16string_view hay(w.s.getBuffer(), static_cast<size_t>(w.s.length()));
        auto inName = [](char16_t c) {
            return isAsciiAlnum(c) || c == u'_' || c == u'.' || c == u'-' || c == u' ' || c == 0x212A ||
                   c == 0x017F || c == 0x00DF || c == 0x1E9E;
        };
        for (int32_t c = inner(w, from); c >= 0; c = inner(w, c + 1)) {
            size_t j = static_cast<size_t>(c);
            size_t limit = std::min(hay.size(), j + 110);
            while (j < limit && inName(hay[j])) ++j;
            if (j < hay.size() && (hay[j] == u'"' || hay[j] == u'\'')) ++j;
            while (j < hay.size() && (hay[j] == u' ' || hay[j] == u'\t')) ++j;
            if (j < hay.size() && (hay[j] == u':' || hay[j] == u'=')) return c;
        }
        return -1;
    };
}

// Kelvin sign, long s and the two sharp s fold to ASCII letters, so a case-insensitive pattern
// may match them where an ASCII scan sees nothing.
bool hasAsciiFolds(const icu::UnicodeString& s) {
    for (char16_t c : std::u16string_view(s.getBuffer(), static_cast<size_t>(s.length()))) {
        if (c == 0x212A || c == 0x017F || c == 0x00DF || c == 0x1E9E) return true;
    }
    return false;
}

// The lower-cased input for the gates, ASCII only. Letters that fold to ASCII are folded too,
// so a gate is open whenever a case-insensitive pattern could match; other non-ASCII text
// becomes a byte that no gate word contains.
std::string gateText(const icu::UnicodeString& s) {
    std::string out;
    out.reserve(static_cast<size_t>(s.length()));
    for (char16_t c : std::u16string_view(s.getBuffer(), static_cast<size_t>(s.length()))) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(asciiLower(c)));
        } else if (c == 0x212A) {
            out.push_back('k');
        } else if (c == 0x017F) {
            out.push_back('s');
        } else if (c == 0x00DF || c == 0x1E9E) {
            out.append("ss");
        } else {
            out.push_back('\x80');
        }
    }
    return out;
}

// Which gate words occur in the input, found in one pass: lower-case gates in any letter case,
// the others as written. A gate on the text as partly masked is tested on the input instead:
// masking only removes text and adds "[secret removed]", which holds none of those gates, so
// the answer can only be a harmless yes where the pattern then finds nothing.
class Gates {
public:
    static constexpr std::array<std::u16string_view, 12> kLower = {u"private key-----",
                                                                   u"authorization",
                                                                   u"bearer",
                                                                   u"basic",
                                                                   u"token",
                                                                   u"secret",
                                                                   u"pass",
                                                                   u"pwd",
                                                                   u"key",
                                                                   u"passw",
                                                                   u"passcode",
                                                                   u"api"};
    static constexpr std::array<std::u16string_view, 8> kExact = {
        u"://", u":", u"=", u"Key", u"Token", u"Secret", u"Password", u"Passwd"};

    Gates(const icu::UnicodeString& input, std::span<const std::u16string_view> extraLower) {
        m_lower.assign(kLower.begin(), kLower.end());
        m_lower.insert(m_lower.end(), extraLower.begin(), extraLower.end());
        m_lowerFound.assign(m_lower.size(), false);
        m_exactFound.assign(kExact.size(), false);
        std::u16string_view hay(input.getBuffer(), static_cast<size_t>(input.length()));
        if (hasAsciiFolds(input)) {
            // Rare: sharp s folds to two letters, so search a folded copy.
            std::string folded = gateText(input);
            for (size_t g = 0; g < m_lower.size(); ++g) {
                std::string needle(m_lower[g].begin(), m_lower[g].end());
                m_lowerFound[g] = folded.find(needle) != std::string::npos;
            }
            for (size_t g = 0; g < kExact.size(); ++g) m_exactFound[g] = hay.find(kExact[g]) != hay.npos;
            return;
        }
        std::array<std::vector<uint8_t>, 128> lowerByFirst;
        std::array<std::vector<uint8_t>, 128> exactByFirst;
        for (size_t g = 0; g < m_lower.size(); ++g)
            lowerByFirst[m_lower[g][0] & 0x7F].push_back(static_cast<uint8_t>(g));
        for (size_t g = 0; g < kExact.size(); ++g)
            exactByFirst[kExact[g][0] & 0x7F].push_back(static_cast<uint8_t>(g));
        for (size_t i = 0; i < hay.size(); ++i) {
            char16_t c = hay[i];
            if (c >= 0x80) continue;
            for (uint8_t g : lowerByFirst[asciiLower(c)]) {
                if (!m_lowerFound[g] && startsCaseless(hay, i, m_lower[g])) m_lowerFound[g] = true;
            }
            for (uint8_t g : exactByFirst[c]) {
                if (!m_exactFound[g] && hay.substr(i, kExact[g].size()) == kExact[g]) m_exactFound[g] = true;
            }
        }
    }

    bool lower(std::u16string_view gate) const { return found(m_lower, m_lowerFound, gate); }
    bool exact(std::u16string_view gate) const {
        return found(std::vector<std::u16string_view>(kExact.begin(), kExact.end()), m_exactFound, gate);
    }

private:
    static bool found(const std::vector<std::u16string_view>& gates, const std::vector<bool>& flags,
                      std::u16string_view gate) {
        for (size_t g = 0; g < gates.size(); ++g) {
            if (gates[g] == gate) return flags[g];
        }
        return true;  // an unknown gate never hides a match
    }

    std::vector<std::u16string_view> m_lower;
    std::vector<bool> m_lowerFound;
    std::vector<bool> m_exactFound;
};

struct Shape {
    std::u16string_view gate;
    std::string_view start;  // fixed text every match begins with
    int32_t back;            // code units of the match before `start`
    const char* pattern;
    // Characters besides ASCII letters and digits that a value runs on over; none for a
    // shape of fixed length.
    std::optional<std::u16string_view> tail;
};

// Vendor token forms with their published prefixes; each starts at a word boundary.
constexpr std::array<Shape, 15> kShapes = {{
    {u"sk-", "sk-", 0, "\\bsk-[A-Za-z0-9][A-Za-z0-9_\\-]{9,300}", u"_-"},
    {u"k_", "k_", 1, "\\b[sr]k_(?:live|test)_[A-Za-z0-9]{8,200}", u""},
    {u"gh", "gh", 0, "\\bgh[pousr]_[A-Za-z0-9]{20,200}", u""},
    {u"github_pat_", "github_pat_", 0, "\\bgithub_pat_[A-Za-z0-9_]{20,200}", u"_"},
    {u"akia", "AKIA", 0, "\\bAKIA[A-Z0-9]{16}\\b", std::nullopt},
    {u"asia", "ASIA", 0, "\\bASIA[A-Z0-9]{16}\\b", std::nullopt},
    {u"xox", "xox", 0, "\\bxox[baprs]-[A-Za-z0-9\\-]{10,200}", u"-"},
    {u"xapp-", "xapp-", 0, "\\bxapp-[0-9]-[A-Za-z0-9\\-]{10,200}", u"-"},
    {u"aiza", "AIza", 0, "\\bAIza[A-Za-z0-9_\\-]{30,200}", u"_-"},
    {u"hf_", "hf_", 0, "\\bhf_[A-Za-z0-9]{20,200}", u""},
    {u"npm_", "npm_", 0, "\\bnpm_[A-Za-z0-9]{20,200}", u""},
    {u"pypi-", "pypi-", 0, "\\bpypi-[A-Za-z0-9_\\-]{20,300}", u"_-"},
    {u"ya29.", "ya29.", 0, "\\bya29\\.[A-Za-z0-9_\\-]{20,300}", u"_-"},
    {u"sg.", "SG.", 0, "\\bSG\\.[A-Za-z0-9_\\-]{16,100}\\.[A-Za-z0-9_\\-]{16,100}", u"_-"},
    {u"eyj", "eyJ", 0, "\\beyJ[A-Za-z0-9_\\-]{5,500}\\.[A-Za-z0-9_\\-]{5,4000}\\.[A-Za-z0-9_\\-]{5,1000}",
     u"_-"},
}};

struct Compiled {
    std::vector<std::pair<const Shape*, IcuRegex>> shapes;
    IcuRegex privateKey{"-----BEGIN [A-Z ]{0,30}PRIVATE KEY-----[\\s\\S]{0,16000}?(?:PRIVATE KEY-----|\\z)"};
    IcuRegex authHeader{
        "(?i)\\b(authorization[ \\t]*[:=][ \\t]*(?:(?:bearer|basic|token)[ "
        "\\t]+)?)[A-Za-z0-9._~+/=\\-]{8,4096}"};
    IcuRegex bearer{"(?i)\\b((?:bearer|basic)[ \\t]+)([A-Za-z0-9._~+/=\\-]{12,4096})"};
    // The password runs to its at-sign however long it is; the class stops at the first one.
    IcuRegex userinfo{"(?<=://)[^\\s/@:]{1,100}:[^\\s/@]++@"};
    IcuRegex assign{
        "(?i)(?<![A-Za-z0-9])(token|secret|passw(?:or)?d|pwd|passcode|pass|key|api[ _\\-]?key)"
        "((?:[_.\\-][A-Za-z0-9]{1,20}){0,4})"
        "([\"']?[ \\t]*[:=][ \\t]*)(?!\\[secret removed\\])"
        "(\"[^\"\\n]{4,200}+(?:\"|(?=[^\"\\n]))|'[^'\\n]{4,200}+(?:'|(?=[^'\\n]))|[^\\s\"']{6,200})"};
    IcuRegex camel{
        "(?<=[a-z])(Key|Token|Secret|Password|Passwd)"
        "([\"']?[ \\t]*[:=][ \\t]*)(?!\\[secret removed\\])"
        "(\"[^\"\\n]{4,200}+(?:\"|(?=[^\"\\n]))|'[^'\\n]{4,200}+(?:'|(?=[^'\\n]))|[^\\s\"']{6,200})"};
    IcuRegex passwordIs{
        "(?i)\\b(passw(?:or)?d|passcode)([ \\t]+is[ \\t]+)(?!\\[secret removed\\])(\\S{4,200})"};

    Compiled() {
        for (const Shape& shape : kShapes) {
            IcuRegex re(shape.pattern);
            if (re.isValid()) shapes.emplace_back(&shape, std::move(re));
        }
    }
};

const Compiled& compiled() {
    static const Compiled c;
    return c;
}

bool isAsciiDigit(UChar32 c) {
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(UChar32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Pred>
bool anyScalar(const icu::UnicodeString& s, Pred pred) {
    for (int32_t i = 0; i < s.length();) {
        if (pred(s.char32At(i))) return true;
        i = s.moveIndex32(i, 1);
    }
    return false;
}

bool plainWordOf(const icu::UnicodeString& value) {
    static const std::u16string_view kTrim = u".,;:!?()[]{}\"'";
    int32_t start = 0;
    int32_t end = value.length();
    while (start < end && kTrim.find(value.charAt(start)) != std::u16string_view::npos) ++start;
    while (end > start && kTrim.find(value.charAt(end - 1)) != std::u16string_view::npos) --end;
    bool quoted = value.length() >= 2 && (value.charAt(0) == u'"' || value.charAt(0) == u'\'') &&
                  value.charAt(value.length() - 1) == value.charAt(0);
    if (start == end || !isAsciiLetter(value.charAt(start))) return false;
    for (int32_t i = start + 1; i < end; ++i) {
        char16_t c = value.charAt(i);
        if (isAsciiLetter(c) || c == u'\'' || (quoted && c == u' ')) continue;
        return false;
    }
    return true;
}

icu::UnicodeString maskAll(const icu::UnicodeString& input, bool& changed) {
    const Compiled& c = compiled();
    std::vector<std::u16string_view> shapeGates;
    for (const Shape& shape : kShapes) shapeGates.push_back(shape.gate);
    const Gates gates(input, shapeGates);
    auto inLower = [&](std::u16string_view gate) { return gates.lower(gate); };
    auto has = [&](const icu::UnicodeString&, std::u16string_view gate) { return gates.exact(gate); };
    auto words = [](std::vector<std::u16string_view> needles, Before before) {
        return caseless(std::move(needles), before);
    };
    Work work;
    work.s = input;
    const icu::UnicodeString& s = work.s;

    if (inLower(u"private key-----")) replaceAll(work, c.privateKey, literal("-----BEGIN "), replaceWhole());

    for (const auto& [shape, re] : c.shapes) {
        if (inLower(shape->gate)) {
            replaceAll(work, re, literal(shape->start, shape->back), replaceWhole(),
                       shape->tail ? alnumAnd(*shape->tail) : Extend());
        }
    }

    if (inLower(u"authorization")) {
        replaceAll(
            work, c.authHeader, words({u"authorization"}, Before::NoWordChar),
            [](const icu::UnicodeString& t, const RegexMatch& m) {
                icu::UnicodeString r = m.group(t, 1);
                r.append(removed());
                return std::optional(r);
            },
            alnumAnd(kCredentialMarks));
    }

    if (inLower(u"bearer") || inLower(u"basic")) {
        replaceAll(
            work, c.bearer, words({u"bearer", u"basic"}, Before::NoWordChar),
            [](const icu::UnicodeString& t, const RegexMatch& m) -> std::optional<icu::UnicodeString> {
                icu::UnicodeString credential = m.group(t, 2);
                bool machineMade = anyScalar(credential, [](UChar32 ch) {
                    return isAsciiDigit(ch) || ch == '+' || ch == '/' || ch == '=';
                });
                if (!machineMade) return std::nullopt;
                return keepBefore(t, m, 2);
            },
            alnumAnd(kCredentialMarks));
    }

    if (has(s, u"://")) {
        replaceAll(work, c.userinfo, literal("://", -3), [](const icu::UnicodeString&, const RegexMatch&) {
            icu::UnicodeString r = removed();
            r.append(u'@');
            return std::optional(r);
        });
    }

    const bool assignChars = has(s, u":") || has(s, u"=");
    if (assignChars &&
        (inLower(u"token") || inLower(u"secret") || inLower(u"pass") || inLower(u"pwd") || inLower(u"key"))) {
        replaceAll(
            work, c.assign,
            withSeparatorAfter(
                words({u"token", u"secret", u"pass", u"pwd", u"key", u"api"}, Before::NoAlnum)),
            [](const icu::UnicodeString& t, const RegexMatch& m) -> std::optional<icu::UnicodeString> {
                icu::UnicodeString name = text::lowered(m.group(t, 1));
                icu::UnicodeString separator = m.group(t, 3);
                icu::UnicodeString value = m.group(t, 4);
                char16_t before = m.start > 0 ? t.charAt(m.start - 1) : 0;
                bool qualified = before == u'_' || before == u'-' || before == u'.' ||
                                 name.startsWith(u"api") || m.groups[2].second > m.groups[2].first;
                if (!qualified && (name == u"pass" || name == u"key")) {
                    // A bare "key:" or "pass:" is mostly prose; only a value with a
                    // digit and something besides letters reads as a secret.
                    bool other = anyScalar(
                        value, [](UChar32 ch) { return !isAsciiLetter(ch) && ch != '"' && ch != '\''; });
                    if (!other || !anyScalar(value, isAsciiDigit)) return std::nullopt;
                }
                bool masked;
                if (separator.indexOf(u'=') >= 0 || separator.indexOf(u'"') >= 0) {
                    masked = true;
                } else if (separator.indexOf(u'\'') >= 0 || qualified) {
                    masked = true;
                } else {
                    masked = !plainWordOf(value);
                }
                if (!masked) return std::nullopt;
                return keepBefore(t, m, 4);
            },
            assignedValue(4));
    }

    if ((has(s, u":") || has(s, u"=")) && (has(s, u"Key") || has(s, u"Token") || has(s, u"Secret") ||
                                           has(s, u"Password") || has(s, u"Passwd"))) {
        Candidates camelStarts = [](const Work& w, int32_t from) -> int32_t {
            const icu::UnicodeString& t = w.s;
            const char16_t* b = t.getBuffer();
            for (int32_t i = std::max(from, 1); i < t.length(); ++i) {
                char16_t ch = b[i];
                if ((ch == u'K' || ch == u'T' || ch == u'S' || ch == u'P') && b[i - 1] >= u'a' &&
                    b[i - 1] <= u'z') {
                    return i;
                }
            }
            return -1;
        };
        replaceAll(
            work, c.camel, camelStarts,
            [](const icu::UnicodeString& t, const RegexMatch& m) {
                return std::optional(keepBefore(t, m, 3));
            },
            assignedValue(3));
    }

    if (inLower(u"passw") || inLower(u"passcode")) {
        replaceAll(
            work, c.passwordIs, words({u"pass"}, Before::NoWordChar),
            [](const icu::UnicodeString& t, const RegexMatch& m) -> std::optional<icu::UnicodeString> {
                if (plainWordOf(m.group(t, 3))) return std::nullopt;
                return keepBefore(t, m, 3);
            },
            [](const icu::UnicodeString& t, const RegexMatch& m) {
                return runEnd(t, m.end, [](char16_t ch) { return !isPatternSpace(ch); });
            });
    }
    changed = !work.textIsInput;
    return work.s;
}

}  // namespace

Masked mask(std::string_view input) {
    icu::UnicodeString source = text::fromUtf8(input);
    // One pass is not always its own fixed point: a value left alone can hide a later match
    // that a later step then uncovers by masking part of it (a "password is" value inside a
    // "password:" value left as prose, say). Passes repeat until nothing changes, so masking
    // the result again finds nothing. Text without secrets takes one pass.
    icu::UnicodeString result = source;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool changed = false;
        icu::UnicodeString next = maskAll(result, changed);
        if (!changed) break;
        result = std::move(next);
    }
    if (result == source) return {std::string(input), false};
    return {text::toUtf8(result), true};
}

bool plainWord(std::string_view value) {
    return plainWordOf(text::fromUtf8(value));
}

}  // namespace velmor::SecretMask
