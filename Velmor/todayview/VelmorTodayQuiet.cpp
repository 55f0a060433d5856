/*
 * Decides which lines of the day's words are worth showing, by looking at their text alone. quiet
 * judges one line on a lower-cased copy, and bullets drops the lines it flags. done works
 * differently: it reduces both lists to bare keys and drops a done line whose key overlaps a
 * bullet's key. Order is kept in both results, and the inputs are left unchanged.
 */
#include "Velmor/todayview/VelmorTodayQuiet.h"

#include <unicode/uchar.h>

#include <initializer_list>
#include <string_view>

#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

bool has(const std::string& s, std::string_view part) {
    return s.find(part) != std::string::npos;
}

std::string trimmed(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    const std::size_t a = s.find_first_not_of(space);
    // An empty or all-blank string ends here. After this a non-blank character is certain, so the
    // find_last_not_of below has something to find.
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(space) - a + 1);
}

std::string lower(const std::string& s) {
    return text::toUtf8(text::lowered(text::fromUtf8(s)));
}

// The same six ASCII blanks that trimmed removes. Bytes of a multi-byte UTF-8 character are never
// equal to one of them, so scanning byte by byte cannot split such a character.
bool quietBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The word at `at` is one of `words`, followed by a blank or the end; moves past it.
bool quietWordAt(std::string_view s, std::size_t& at, std::initializer_list<std::string_view> words) {
    // The order of the list does not matter: "line" tried on "lines" fails because an "s" follows
    // it. A full stop may end a word too. `at` must not lie past the end of `s`, or substr throws;
    // when no word fits, it stays where it was.
    for (std::string_view w : words) {
        if (s.substr(at, w.size()) != w) continue;
        const std::size_t after = at + w.size();
        if (after < s.size() && !quietBlank(s[after]) && s[after] != '.') continue;
        at = after;
        return true;
    }
    return false;
}

// "12 lines kept", "3 items waiting.": a count that says nothing new. A hand scan, as the line
// comes from the AI and a backtracking pattern runs out of stack on a long one.
bool quietCountLine(std::string_view s) {
    // Expects trimmed, lower-case text, since a leading blank would leave no digits at the start.
    // For "12 lines kept." the index goes to 2 after the digits, 3 after the blank, 8 after
    // "lines", 9, 13 after "kept" and 14 after the full stop, which is the end.
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return false;
    auto blanks = [&] {
        const std::size_t from = i;
        while (i < s.size() && quietBlank(s[i])) ++i;
        return i > from;
    };
    if (!blanks()) return false;
    if (!quietWordAt(s, i, {"lines", "line", "items", "item", "entries", "things", "notes"})) return false;
    if (!blanks()) return false;
    if (!quietWordAt(s, i, {"waiting", "wait", "kept", "left", "pending", "open", "written", "done"}))
        return false;
    if (i < s.size() && s[i] == '.') ++i;
    // The whole line must be used up. "3 items waiting for you" says more than a count, so it is
    // not quiet.
    return i == s.size();
}

}  // namespace

bool VelmorTodayQuiet::quiet(const std::string& text) {
    const std::string l = lower(text);
    if (has(l, "not established")) return true;
    if (quietCountLine(trimmed(l))) return true;
    // These phrases count only beside the word "calendar": "Your calendar is off" is quiet, "The
    // build is off" is not.
    if (has(l, "calendar")) {
        for (std::string_view off : {"not switched on", "not on", "is off", "can't see", "cannot see",
                                     "not read", "switch it on", "turn it on"}) {
            if (has(l, off)) return true;
        }
    }
    return false;
}

std::vector<VelmorTodayWords::Bullet> VelmorTodayQuiet::bullets(
    const std::vector<VelmorTodayWords::Bullet>& in) {
    std::vector<VelmorTodayWords::Bullet> out;
    for (const auto& b : in) {
        if (!quiet(b.text)) out.push_back(b);
    }
    return out;
}

std::string VelmorTodayQuiet::key(const std::string& text) {
    const icu::UnicodeString l = text::lowered(text::fromUtf8(text));
    icu::UnicodeString kept;
    // Walks by code point, as a character outside the basic plane takes two UTF-16 units;
    // U16_LENGTH gives the right step. "Fixed the login-page!" becomes "fixedtheloginpage", so
    // spacing, case and punctuation make no difference to a comparison.
    for (int32_t i = 0; i < l.length();) {
        const UChar32 c = l.char32At(i);
        const int8_t type = u_charType(c);
        const bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER ||
                            type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
        // Marks are kept because in many scripts they carry vowels, and words that differ only
        // there must keep different keys.
        const bool mark =
            type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
        const bool digit =
            type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        if (letter || mark || digit) kept.append(c);
        i += U16_LENGTH(c);
    }
    return text::toUtf8(kept);
}

std::vector<VelmorTodayWords::Done> VelmorTodayQuiet::done(
    const std::vector<VelmorTodayWords::Done>& in, const std::vector<VelmorTodayWords::Bullet>& bullets) {
    std::vector<icu::UnicodeString> longKeys;
    for (const auto& b : bullets) {
        icu::UnicodeString k = text::fromUtf8(key(b.text));
        // Counted in code points, not UTF-16 units, so the limit means the same for every script.
        // Short keys are left out because they turn up inside unrelated lines by chance.
        if (static_cast<std::size_t>(k.countChar32()) >= kLongKey) longKeys.push_back(k);
    }
    std::vector<VelmorTodayWords::Done> out;
    for (const auto& d : in) {
        const icu::UnicodeString k = text::fromUtf8(key(d.text));
        bool repeats = false;
        if (static_cast<std::size_t>(k.countChar32()) >= kLongKey) {
            for (const auto& b : longKeys) {
                // Either text may be the longer one. With the bullet "Fixed the login page", the
                // done line "Login page" has the 9-character key "loginpage", is found inside the
                // bullet's key and is dropped. Done lines are not compared with each other.
                if (b.indexOf(k) >= 0 || k.indexOf(b) >= 0) {
                    repeats = true;
                    break;
                }
            }
        }
        if (!repeats) out.push_back(d);
    }
    return out;
}

}  // namespace velmor
