#pragma once
// A compiled ICU regular expression with a bound on the work of every match attempt. The
// pattern is compiled once and may be shared by any number of threads; each search makes its
// own matcher (or holds one in a Scanner), so a Scanner belongs to one thread.
//
// Every attempt runs under a work limit and a stack limit: a pattern that would backtrack for
// long on hostile input stops with "no match" instead of stalling the caller.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmor::text {

struct RegexMatch {
    int32_t start = 0;
    int32_t end = 0;
    // Code unit ranges of the capture groups, index 0 unused; {-1, -1} for a group that did not
    // take part in the match.
    std::vector<std::pair<int32_t, int32_t>> groups;

    bool hasGroup(size_t i) const { return i < groups.size() && groups[i].first >= 0; }
    icu::UnicodeString group(const icu::UnicodeString& text, size_t i) const;
    icu::UnicodeString whole(const icu::UnicodeString& text) const {
        return icu::UnicodeString(text, start, end - start);
    }
};

class IcuRegex {
public:
    // Rough milliseconds of matching allowed per attempt (ICU counts steps of its engine).
    static constexpr int32_t kWorkLimit = 200;
    // Bytes of backtracking stack per attempt. A loop over a group keeps about 160 bytes per
    // iteration, so a pattern that must loop over long runs may ask for more.
    static constexpr int32_t kStackLimit = 8 * 1024 * 1024;

    // An invalid pattern gives an object for which isValid() is false and every search finds
    // nothing.
    explicit IcuRegex(std::string_view utf8Pattern, uint32_t flags = 0, int32_t stackLimit = kStackLimit);
    explicit IcuRegex(const char* utf8Pattern, uint32_t flags = 0, int32_t stackLimit = kStackLimit)
        : IcuRegex(std::string_view(utf8Pattern), flags, stackLimit) {}
    explicit IcuRegex(const icu::UnicodeString& pattern, uint32_t flags = 0,
                      int32_t stackLimit = kStackLimit);

    bool isValid() const { return m_pattern != nullptr; }

    // The first match at or after code unit `from`; look-behind sees the text before `from`.
    std::optional<RegexMatch> find(const icu::UnicodeString& text, int32_t from = 0) const;
    bool contains(const icu::UnicodeString& text) const { return find(text).has_value(); }
    // Every non-overlapping match, in order.
    std::vector<RegexMatch> findAll(const icu::UnicodeString& text) const;

    // Repeated searches over one text with one matcher. The text must outlive the scanner.
    class Scanner {
    public:
        Scanner(const IcuRegex& regex, const icu::UnicodeString& text);
        // Leftmost match starting at or after `from`.
        std::optional<RegexMatch> find(int32_t from);
        // A match that starts exactly at `at` (the whole text stays visible to look-behind).
        std::optional<RegexMatch> matchAt(int32_t at);
        // True when the last attempt stopped on the work or stack limit.
        bool hitLimit() const { return m_hitLimit; }

    private:
        RegexMatch current();

        std::unique_ptr<icu::RegexMatcher> m_matcher;
        int32_t m_length = 0;
        bool m_hitLimit = false;
    };

    Scanner scan(const icu::UnicodeString& text) const { return Scanner(*this, text); }

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
    int32_t m_stackLimit = kStackLimit;
};

}  // namespace velmor::text
