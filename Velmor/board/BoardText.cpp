/*
 * Handles UTF-8 text by code point for trimming and splitting, and through ICU's UTF-16 strings
 * for lower-casing and regular expressions. The first group decodes the text with codePoints(),
 * which keeps byte offsets, so results are cut from the original bytes. The regex functions get
 * their pattern from compiled() and make a new matcher for each call. The pattern cache is the
 * only shared state, and a mutex guards it.
 */
#include "Velmor/board/BoardText.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace velmor {

namespace {

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceOrTab(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

struct CodePoint {
    UChar32 c;
    std::size_t start, end;
};

// Each entry holds the half-open byte range [start, end) of its code point, so "é" at the front of
// a text is {0, 2}.
std::vector<CodePoint> codePoints(std::string_view s) {
    std::vector<CodePoint> out;
    out.reserve(s.size());
    int32_t i = 0, n = int32_t(s.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        // U8_NEXT moves `i` forward even over malformed bytes and then sets `c` negative, so the
        // loop ends and such bytes match no line break.
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        out.push_back({c, std::size_t(start), std::size_t(i)});
    }
    return out;
}

icu::UnicodeString u16(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

std::string u8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Compiled patterns are kept: the board runs the same few on every event.
std::shared_ptr<icu::RegexPattern> compiled(const char* pattern, bool ci) {
    static std::mutex mu;
    static std::unordered_map<std::string, std::shared_ptr<icu::RegexPattern>> cache;
    // The prefix keeps the two case modes of one pattern apart, as they compile to different
    // objects.
    std::string key = std::string(ci ? "i:" : "c:") + pattern;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    UErrorCode err = U_ZERO_ERROR;
    UParseError pe;
    std::shared_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), ci ? UREGEX_CASE_INSENSITIVE : 0, pe, err));
    // A pattern that fails to compile is cached as null, so it is not compiled again on each call;
    // callers must test for null.
    if (U_FAILURE(err)) p.reset();
    cache.emplace(key, p);
    return p;
}

}  // namespace

// Both ends move over code points, not bytes, so a multi-byte space such as U+00A0 is removed
// whole. Text made only of trimmed characters gives an empty string.
std::string BoardText::trimmed(std::string_view text, bool newlines) {
    auto cps = codePoints(text);
    std::size_t b = 0, e = cps.size();
    auto trim = [&](UChar32 c) { return isSpaceOrTab(c) || (newlines && isLineBreak(c)); };
    while (b < e && trim(cps[b].c)) ++b;
    while (e > b && trim(cps[e - 1].c)) --e;
    if (b == e) return {};
    return std::string(text.substr(cps[b].start, cps[e - 1].end - cps[b].start));
}

std::string BoardText::trimSpacesTabs(std::string_view text) {
    std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    std::size_t e = text.find_last_not_of(" \t");
    return std::string(text.substr(b, e - b + 1));
}

// Yields one piece more than there are breaks, so even an empty text gives one empty piece and
// front() on the result is valid. ReplySummarizer::excerpt relies on this.
std::vector<std::string> BoardText::splitLines(std::string_view text, bool tabs) {
    std::vector<std::string> out;
    auto cps = codePoints(text);
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        UChar32 c = cps[i].c;
        if (isLineBreak(c) || (tabs && c == '\t')) {
            out.emplace_back(text.substr(pieceStart, cps[i].start - pieceStart));
            // Steps over the LF of a CR LF pair so that "a\r\nb" gives "a" and "b", without an
            // empty piece between them.
            if (c == 0x0D && i + 1 < cps.size() && cps[i + 1].c == 0x0A) ++i;
            pieceStart = cps[i].end;
        }
    }
    out.emplace_back(text.substr(pieceStart));
    return out;
}

std::vector<std::string> BoardText::words(std::string_view text) {
    std::vector<std::string> out;
    auto cps = codePoints(text);
    std::size_t start = 0;
    bool in = false;
    for (const CodePoint& cp : cps) {
        // The line break and tab tests stand beside ICU's white-space property, so words()
        // separates wherever splitLines() can.
        bool ws = u_isUWhiteSpace(cp.c) || isLineBreak(cp.c) || cp.c == '\t';
        if (ws) {
            if (in) out.emplace_back(text.substr(start, cp.start - start));
            in = false;
        } else if (!in) {
            in = true;
            start = cp.start;
        }
    }
    // A word that runs to the end of the text has no white space after it to close it in the loop.
    if (in) out.emplace_back(text.substr(start));
    return out;
}

std::string BoardText::join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string BoardText::lower(std::string_view text) {
    icu::UnicodeString u = u16(text);
    // The root locale keeps the result the same in every user language; under Turkish rules "I"
    // would become a dotless i and table lookups would miss.
    u.toLower(icu::Locale::getRoot());
    return u8(u);
}

std::string BoardText::replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` is found at every position, so the loop below would never end.
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text, so a replacement that contains `from` is not replaced
        // again: "a" to "aa" turns "aba" into "aabaa".
        pos += to.size();
    }
    return text;
}

// "/home/me/app/" gives "app", and an empty path gives an empty string. The loop leaves a lone
// slash in place, so "/" and "///" both give "/".
std::string BoardText::lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool BoardText::regexFind(const char* pattern, std::string_view text, bool ci) {
    auto p = compiled(pattern, ci);
    if (!p) return false;
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString u = u16(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, err));
    if (U_FAILURE(err)) return false;
    bool found = m->find(err);
    return U_SUCCESS(err) && found;
}

// `repl` follows ICU's replacement syntax, where "$1" stands for the first group. On any ICU error
// the text comes back unchanged.
std::string BoardText::regexReplace(const char* pattern, std::string_view text, std::string_view repl,
                                    bool ci) {
    auto p = compiled(pattern, ci);
    if (!p) return std::string(text);
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString u = u16(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, err));
    if (U_FAILURE(err)) return std::string(text);
    icu::UnicodeString out = m->replaceAll(u16(repl), err);
    if (U_FAILURE(err)) return std::string(text);
    return u8(out);
}

// `from` must not exceed the text's length, or substr throws. The pattern sees nothing before
// `from`, so "^" matches there and a look-behind cannot reach further back. `start` and `end` are
// set only when true is returned.
bool BoardText::regexSearch(const char* pattern, std::string_view text, std::size_t from, std::size_t& start,
                            std::size_t& end) {
    auto p = compiled(pattern, false);
    if (!p) return false;
    // Work on the rest only, so byte offsets map back simply.
    std::string_view rest = text.substr(from);
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString u = u16(rest);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, err));
    if (U_FAILURE(err) || !m->find(err) || U_FAILURE(err)) return false;
    int32_t s16 = m->start(err), e16 = m->end(err);
    // ICU counts in UTF-16 units, so the part before each position is turned back into UTF-8 and
    // measured. In "é. x" a match of ". " covers units 1 to 3, which are bytes 2 to 4.
    start = from + u8(u.tempSubString(0, s16)).size();
    end = from + u8(u.tempSubString(0, e16)).size();
    return true;
}

}  // namespace velmor
