/*
 * Rewrites en and em dashes by running a fixed list of ICU regex rules over the text, each rule
 * working on what the one before it left.
 */
#include "Velmor/chat/VelmorDash.h"

#include <unicode/regex.h>

#include <memory>

#include "shared/text/UnicodeText.h"

namespace velmor::VelmorDash {
namespace {

struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

// The order matters. The range rule comes first, or the general one would turn "3 – 5" into "3,
// 5"; the line-opening rule also precedes the general one, so that dash leaves no comma behind.
// The last rule tidies up: "wait — ." becomes "wait, ." and then "wait."
std::vector<Rule> makeRules() {
    const std::pair<const char16_t*, const char16_t*> table[] = {
        {u"(\\d)\\s*\\x{2013}\\s*(\\d)", u"$1 to $2"},
        {u"(?m)^[ \\t]*[\\x{2014}\\x{2013}][ \\t]*", u""},
        {u"[ \\t]*[\\x{2014}\\x{2013}][ \\t]*", u", "},
        {u",[ \\t]*([.,;:!?])", u"$1"},
    };
    std::vector<Rule> rules;
    for (const auto& [pattern, replacement] : table) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, error, status));
        if (U_SUCCESS(status)) rules.push_back({std::move(compiled), icu::UnicodeString(replacement)});
    }
    return rules;
}

}  // namespace

std::string undashed(const std::string& text) {
    // Text without either dash returns unchanged, so the comma rule does not touch it.
    if (text.find("\u2013") == std::string::npos && text.find("\u2014") == std::string::npos) return text;
    // Compiled once; a matcher per call keeps this safe from any thread.
    static const std::vector<Rule> rules = makeRules();
    icu::UnicodeString out = velmor::text::fromUtf8(text);
    for (const auto& rule : rules) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(rule.pattern->matcher(out, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString replaced = m->replaceAll(rule.replacement, status);
        // A rule that fails leaves the text as the earlier rules made it.
        if (U_SUCCESS(status)) out = replaced;
    }
    return velmor::text::toUtf8(out);
}

}  // namespace velmor::VelmorDash
