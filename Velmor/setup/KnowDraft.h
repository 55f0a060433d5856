#pragma once
// The get-to-know-you draft as the runner writes it (.summary/know/draft.md): "## " headings name
// the target of the numbered lines under them; a numbered line ends with "(from SOURCE)". Also
// the words the keeping run gets on standard input.

#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct KnowLine {
    int n = 0;
    std::string target;
    std::string text;
    std::string from;
    bool struck = false;
    bool operator==(const KnowLine&) const = default;
};

struct KnowState {
    enum class Kind { Idle, Drafting, Ready, Writing, Written, Failed };
    Kind kind = Kind::Idle;
    std::string text;  // for Written and Failed
    bool operator==(const KnowState&) const = default;
    bool busy() const { return kind == Kind::Drafting || kind == Kind::Writing; }
};

class KnowDraft {
public:
    static constexpr const char* kPath = ".summary/know/draft.md";
    // The numbered lines in file order; CR LF and lone CR read as LF.
    static std::vector<KnowLine> parse(std::string_view text);
    // "keep all", or "strike: " with the struck numbers in list order.
    static std::string words(const std::vector<KnowLine>& lines);
};

}  // namespace velmor
