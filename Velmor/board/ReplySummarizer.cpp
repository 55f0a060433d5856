/*
 * Draws a short status text from a reply by rules alone, and tidies a ready-made answer to the
 * same length. Markdown is removed by plain(), the result is cut by sentences(), and fit() keeps
 * the leading sentences within kLongestWords. On top of these, lead() decides whether a reply
 * opens with something usable, and null means that it does not. The separate excerpt() shortens a
 * long reply to its beginning and end.
 */
#include "Velmor/board/ReplySummarizer.h"

#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"

namespace velmor {

namespace {

std::size_t wordCount(std::string_view s) {
    return BoardText::words(s).size();
}

}  // namespace

std::string ReplySummarizer::plain(std::string_view text) {
    std::string t = BoardText::replaceAll(std::string(text), "**", "");
    t = BoardText::replaceAll(t, "`", "");
    // A link keeps its label and loses its target: "[notes](a.md)" becomes "notes".
    t = BoardText::regexReplace("\\[([^\\]]*)\\]\\([^)]*\\)", t, "$1");
    t = BoardText::regexReplace("(^|\\s)(#+|-|\\*|\u2022|\\|)\\s", t, " ");
    // Removes list numbers at the start, after a sentence end and at the very end, so "Done. 2.
    // Tested" becomes "Done. Tested". Left in, "2." would count as a sentence of its own.
    t = BoardText::regexReplace(
        "^\\s*\\d{1,2}\\.\\s+|(?<=[.!?:])\\s+\\d{1,2}\\.(\\s+|$)|\\s+\\d{1,2}\\.\\s*$", t, " ");
    return BoardText::join(BoardText::words(t), " ");
}

// A sentence ends at ".", "!" or "?" followed by white space or the end of the text, so "v1.2 is
// out. Done" gives "v1.2 is out." and "Done". The unfinished tail is kept as the last sentence.
std::vector<std::string> ReplySummarizer::sentences(std::string_view text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t s, e;
        if (!BoardText::regexSearch("[.!?](\\s+|$)", text, from, s, e)) break;
        std::string piece = BoardText::trimSpacesTabs(text.substr(from, e - from));
        if (!piece.empty()) out.push_back(std::move(piece));
        if (e == from) break;  // an empty match at the very end
        from = e;
        if (from >= text.size()) break;
    }
    if (from < text.size()) {
        std::string rest = BoardText::trimSpacesTabs(text.substr(from));
        if (!rest.empty()) out.push_back(std::move(rest));
    }
    return out;
}

std::vector<std::string> ReplySummarizer::fit(const std::vector<std::string>& ss) {
    std::vector<std::string> out;
    std::size_t total = 0;
    for (const std::string& s : ss) {
        std::size_t n = wordCount(s);
        // Stops at the first sentence that does not fit instead of trying shorter ones after it,
        // so the result has no gaps. It is empty when the first sentence alone is too long.
        if (total + n > kLongestWords) break;
        total += n;
        out.push_back(s);
    }
    return out;
}

// Considers the first two lines left after the skips below. The second is reached only when the
// first yields no sentences; otherwise the first decides, even if the answer is null.
std::optional<std::string> ReplySummarizer::lead(std::string_view reply) {
    std::vector<std::string> kept;
    for (const std::string& raw : BoardText::splitLines(reply)) {
        std::string line = BoardText::trimSpacesTabs(raw);
        if (line.empty() || line[0] == '#' || line[0] == '|' || BoardText::startsWith(line, "```")) continue;
        if (BoardText::startsWith(BoardText::lower(line), "written for:")) continue;
        kept.push_back(std::move(line));
        if (kept.size() == 2) break;
    }
    for (const std::string& line : kept) {
        // Tested on the raw line, because plain() would remove the very markers that show a list.
        if (BoardText::startsWith(line, "- ") || BoardText::startsWith(line, "* ") ||
            BoardText::regexFind("^(\\*\\*)?\\d+\\.\\s", line))
            return std::nullopt;
        std::vector<std::string> ss;
        for (std::string& s : sentences(plain(line))) {
            // Skips a sentence that is only a few words and a hex identifier in brackets, such as
            // "Committed (1a2b3c4)."
            if (BoardText::regexFind("^[A-Za-z ]{1,30}\\(\\s*[0-9a-f]{7,40}\\s*\\)\\.?$", s)) continue;
            ss.push_back(std::move(s));
        }
        if (ss.empty()) continue;
        if (BoardText::endsWith(ss.front(), "?")) return std::nullopt;
        // A closing sentence that ends in a colon announces something the summary would not
        // contain, so the next line drops it.
        std::vector<std::string> fitted = fit(ss);
        while (!fitted.empty() && BoardText::endsWith(fitted.back(), ":")) fitted.pop_back();
        if (!fitted.empty()) {
            std::string joined = BoardText::join(fitted, " ");
            if (BoardText::endsWith(joined, "?") || wordCount(joined) < kShortestLeadWords)
                return std::nullopt;
            return joined;
        }
        // Reached when the first sentence is too long or only colon sentences fitted. Its opening
        // clause may still serve.
        const std::string& first = ss.front();
        std::size_t cut = std::string::npos;
        // The earliest separator wins; npos is the largest size_t, so a separator that is not
        // found never lowers the minimum.
        for (const char* sep : {", and ", ", but ", "; ", ": "}) cut = std::min(cut, first.find(sep));
        if (cut == std::string::npos) return std::nullopt;
        std::string clause = BoardText::trimSpacesTabs(first.substr(0, cut));
        std::size_t n = wordCount(clause);
        if (n >= kShortestLeadWords && n <= kLongestWords) return clause + ".";
        return std::nullopt;
    }
    return std::nullopt;
}

bool ReplySummarizer::willSummarize(std::string_view reply) {
    // The length is counted in characters without the outer white space, so padding cannot lift a
    // short reply over the limit.
    if (Graphemes::count(BoardText::trimmed(reply, true)) < kShortestReply) return false;
    return lead(reply).has_value();
}

std::optional<std::string> ReplySummarizer::summarize(std::string_view reply) {
    if (!willSummarize(reply)) return std::nullopt;
    return lead(reply);
}

std::optional<std::string> ReplySummarizer::tidy(std::string_view answer) {
    std::string t = plain(BoardText::replaceAll(std::string(answer), "\n", " "));
    // Runs after plain() has removed the bold marks, so "**Summary:** Done" is also reduced to
    // "Done".
    t = BoardText::regexReplace("^(Status|Summary|Notification)\\s*:\\s*", t, "", true);
    std::size_t b = t.find_first_not_of(" \t\""), e = t.find_last_not_of(" \t\"");
    t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    std::vector<std::string> ss = sentences(t);
    std::string joined = BoardText::join(fit(ss), " ");
    if (!joined.empty()) return joined;
    if (ss.empty()) return std::nullopt;
    // Sentences exist but fit() kept none, so the first one is over the limit and is cut to its
    // first kLongestWords words.
    std::vector<std::string> w = BoardText::words(ss.front());
    if (w.size() > kLongestWords) w.resize(kLongestWords);
    std::string head = BoardText::join(w, " ");
    // Punctuation is stripped from both ends so that the ellipsis follows a word: "built, tested,"
    // becomes "built, tested…".
    static const std::string kPunct = ".,;:!?\"'()[]-";
    std::size_t hb = head.find_first_not_of(kPunct), he = head.find_last_not_of(kPunct);
    head = hb == std::string::npos ? std::string() : head.substr(hb, he - hb + 1);
    return head + "\u2026";
}

std::string ReplySummarizer::excerpt(std::string_view reply) {
    std::string t = BoardText::trimmed(reply, true);
    std::string head = Graphemes::prefix(BoardText::splitLines(t).front(), 300);
    std::size_t total = Graphemes::count(t);
    // The margin of 10 over the 1500 kept characters means that head and tail never overlap and
    // more than 10 characters are left out. With a head of 300, a reply of 1810 characters stays
    // whole and one of 1811 is shortened.
    if (Graphemes::count(head) + 1510 < total) return head + "\n\u2026\n" + Graphemes::suffix(t, 1500);
    return t;
}

}  // namespace velmor
