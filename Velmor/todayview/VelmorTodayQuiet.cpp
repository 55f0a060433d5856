#include "Velmor/todayview/VelmorTodayQuiet.h"

#include <unicode/uchar.h>

#include <regex>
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
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(space) - a + 1);
}

std::string lower(const std::string& s) {
    return text::toUtf8(text::lowered(text::fromUtf8(s)));
}

}  // namespace

bool VelmorTodayQuiet::quiet(const std::string& text) {
    static const std::regex count(
        R"(^\d+\s+(lines?|items?|entries|things|notes)\s+(kept|wait|waiting|left|pending|open|written|done)\.?$)",
        std::regex::icase);
    const std::string l = lower(text);
    if (has(l, "not established")) return true;
    if (std::regex_match(trimmed(l), count)) return true;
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
    for (int32_t i = 0; i < l.length();) {
        const UChar32 c = l.char32At(i);
        const int8_t type = u_charType(c);
        const bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER ||
                            type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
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
        if (static_cast<std::size_t>(k.countChar32()) >= kLongKey) longKeys.push_back(k);
    }
    std::vector<VelmorTodayWords::Done> out;
    for (const auto& d : in) {
        const icu::UnicodeString k = text::fromUtf8(key(d.text));
        bool repeats = false;
        if (static_cast<std::size_t>(k.countChar32()) >= kLongKey) {
            for (const auto& b : longKeys) {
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
