/*
 * Compiles a pattern once and runs each search through a Scanner, which holds the ICU matcher and
 * its limits. IcuRegex::find and findAll build a Scanner for the one call, while a caller with
 * many searches over a text can keep its own. ICU errors never reach the caller as such: a failed
 * compile leaves no pattern, and a failed attempt returns nothing and sets a flag on the scanner.
 */
#include "shared/text/IcuRegex.h"

#include "shared/text/UnicodeText.h"

namespace velmor::text {

icu::UnicodeString RegexMatch::group(const icu::UnicodeString& text, size_t i) const {
    // A group that took no part gives the same empty string as one that matched nothing;
    // hasGroup() tells them apart.
    if (!hasGroup(i)) return {};
    return icu::UnicodeString(text, groups[i].first, groups[i].second - groups[i].first);
}

IcuRegex::IcuRegex(std::string_view utf8Pattern, uint32_t flags, int32_t stackLimit)
    : IcuRegex(fromUtf8(utf8Pattern), flags, stackLimit) {}

IcuRegex::IcuRegex(const icu::UnicodeString& pattern, uint32_t flags, int32_t stackLimit)
    : m_stackLimit(stackLimit) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    m_pattern.reset(icu::RegexPattern::compile(pattern, flags, parseError, status));
    if (U_FAILURE(status)) m_pattern.reset();
}

std::optional<RegexMatch> IcuRegex::find(const icu::UnicodeString& text, int32_t from) const {
    if (!isValid()) return std::nullopt;
    Scanner scanner(*this, text);
    return scanner.find(from);
}

std::vector<RegexMatch> IcuRegex::findAll(const icu::UnicodeString& text) const {
    std::vector<RegexMatch> out;
    if (!isValid()) return out;
    Scanner scanner(*this, text);
    int32_t from = 0;
    while (from <= text.length()) {
        auto m = scanner.find(from);
        if (!m) break;
        // An empty match must step one further or the loop would find it forever. For "a*" on
        // "baa" the matches are 0-0, 1-3 and 3-3, after which `from` is 4 and the loop ends.
        from = m->end > m->start ? m->end : m->end + 1;
        out.push_back(std::move(*m));
    }
    return out;
}

IcuRegex::Scanner::Scanner(const IcuRegex& regex, const icu::UnicodeString& text) : m_length(text.length()) {
    if (!regex.m_pattern) return;
    UErrorCode status = U_ZERO_ERROR;
    m_matcher.reset(regex.m_pattern->matcher(text, status));
    if (U_FAILURE(status)) {
        m_matcher.reset();
        return;
    }
    // The limits stay with the matcher, so setting them here covers every later find and matchAt.
    m_matcher->setTimeLimit(kWorkLimit, status);
    m_matcher->setStackLimit(regex.m_stackLimit, status);
}

RegexMatch IcuRegex::Scanner::current() {
    RegexMatch m;
    UErrorCode status = U_ZERO_ERROR;
    m.start = static_cast<int32_t>(m_matcher->start(status));
    m.end = static_cast<int32_t>(m_matcher->end(status));
    int32_t count = m_matcher->groupCount();
    m.groups.resize(static_cast<size_t>(count) + 1, {-1, -1});
    m.groups[0] = {m.start, m.end};
    for (int32_t g = 1; g <= count; ++g) {
        // A fresh status for each group, since ICU calls do nothing once their status holds a
        // failure.
        UErrorCode s = U_ZERO_ERROR;
        int32_t gs = m_matcher->start(g, s);
        int32_t ge = m_matcher->end(g, s);
        if (U_SUCCESS(s) && gs >= 0) m.groups[static_cast<size_t>(g)] = {gs, ge};
    }
    return m;
}

std::optional<RegexMatch> IcuRegex::Scanner::find(int32_t from) {
    m_hitLimit = false;
    // `from` may equal the length, where an empty match is still possible.
    if (!m_matcher || from < 0 || from > m_length) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    bool found = m_matcher->find(from, status);
    if (U_FAILURE(status)) {
        m_hitLimit = true;
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    return current();
}

std::optional<RegexMatch> IcuRegex::Scanner::matchAt(int32_t at) {
    m_hitLimit = false;
    if (!m_matcher || at < 0 || at > m_length) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // lookingAt fixes only the start; the match may end before the text does.
    bool found = m_matcher->lookingAt(at, status);
    if (U_FAILURE(status)) {
        m_hitLimit = true;
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    return current();
}

}  // namespace velmor::text
