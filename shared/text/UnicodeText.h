#pragma once
// Text primitives on ICU shared by the text guards of the application and the helper. A
// "character" here is an extended grapheme cluster (a carriage return plus line feed is one
// character); a "scalar" is one code point. Strings cross the module edge as UTF-8; inside, the
// work is done on ICU's UTF-16 strings. Every function is pure and safe from any thread.

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::text {

icu::UnicodeString fromUtf8(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Number of characters (grapheme clusters).
int32_t graphemeCount(const icu::UnicodeString& text);
int64_t graphemeCount(std::string_view utf8);

// The first `count` characters of `text` (all of it when it is shorter). Never cuts a cluster.
icu::UnicodeString graphemePrefix(const icu::UnicodeString& text, int32_t count);
std::string graphemePrefix(std::string_view utf8, int64_t count);

// The characters of `text`, in order.
std::vector<icu::UnicodeString> graphemes(const icu::UnicodeString& text);

// Calls `visit` with the code unit range of each character in order until it returns false.
void forEachGrapheme(const icu::UnicodeString& text,
                     const std::function<bool(int32_t start, int32_t end)>& visit);

// Calls `visit` with the byte offset in `utf8` where each character ends, in order, until it
// returns false. ASCII without carriage returns is walked without ICU.
void forEachGraphemeEnd(std::string_view utf8, const std::function<bool(std::size_t end)>& visit);

// Case-, diacritic- and width-insensitive folding as the POSIX English locale does it: full case
// folding, nonspacing marks removed after canonical decomposition, full- and half-width forms
// mapped to their ordinary forms. The result is in composed form.
icu::UnicodeString fold(const icu::UnicodeString& text);
std::string fold(std::string_view utf8);

// Plain lower case of the whole text (locale independent).
icu::UnicodeString lowered(const icu::UnicodeString& text);

icu::UnicodeString nfkc(const icu::UnicodeString& text);
icu::UnicodeString nfkd(const icu::UnicodeString& text);

// General category L or M.
inline bool isLetterOrMark(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}
// General category Nd.
inline bool isDecimalDigit(UChar32 c) {
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}
// Any category N (Nd, Nl, No).
inline bool isNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}
// The White_Space property (spaces, tabs and every line break).
inline bool isWhiteSpace(UChar32 c) {
    return u_isUWhiteSpace(c) != 0;
}
// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separator.
inline bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// `text` without white space (line breaks included) at either end.
icu::UnicodeString trimmedWhiteSpace(const icu::UnicodeString& text);
// `text` without spaces and tabs at either end.
icu::UnicodeString trimmedSpacesAndTabs(const icu::UnicodeString& text);

// Splits at characters whose first scalar is a line break, drops empty pieces and joins the rest
// with one space.
icu::UnicodeString linesJoined(const icu::UnicodeString& text);

}  // namespace velmor::text
