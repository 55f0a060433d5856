#pragma once
// Small text tools of the board: trimming, the newline characters Claude Code's texts may hold,
// and ICU regular expressions (some patterns need look-behind). Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class BoardText {
public:
    // Trims Unicode space separators and tabs, and with `newlines` also the line breaks below.
    static std::string trimmed(std::string_view text, bool newlines);
    // Trims only spaces and tabs.
    static std::string trimSpacesTabs(std::string_view text);
    // Splits at LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029 (and at tabs with `tabs`), keeping
    // empty pieces.
    static std::vector<std::string> splitLines(std::string_view text, bool tabs = false);
    // Splits at every white-space character and drops empty pieces.
    static std::vector<std::string> words(std::string_view text);
    static std::string join(const std::vector<std::string>& parts, std::string_view sep);
    static bool startsWith(std::string_view text, std::string_view prefix) {
        return text.substr(0, prefix.size()) == prefix;
    }
    static bool endsWith(std::string_view text, std::string_view suffix) {
        return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
    }
    static std::string lower(std::string_view text);
    static std::string replaceAll(std::string text, std::string_view from, std::string_view to);
    // The last component of a path taken as a file path ("" for "/", trailing slashes ignored).
    static std::string lastPathComponent(std::string_view path);

    // ICU regular expressions over UTF-8. A bad pattern finds nothing and replaces nothing.
    static bool regexFind(const char* pattern, std::string_view text, bool caseInsensitive = false);
    static std::string regexReplace(const char* pattern, std::string_view text, std::string_view replacement,
                                    bool caseInsensitive = false);
    // Start and end byte offsets of the first match from `from`, or false.
    static bool regexSearch(const char* pattern, std::string_view text, std::size_t from, std::size_t& start,
                            std::size_t& end);
};

}  // namespace velmor
