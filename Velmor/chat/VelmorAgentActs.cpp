/*
 * Builds the texts and picks the lines for the AI's acts in the chat. The functions keep no state
 * and work on their arguments only. Lengths shown to the person are counted in graphemes, so a cut
 * does not split an accented letter or a joined emoji. readBackLine draws on shorten and
 * reportList; the others stand alone.
 */
#include "Velmor/chat/VelmorAgentActs.h"

#include <set>

#include "shared/text/UnicodeText.h"

namespace velmor::VelmorAgentActs {

// The person's words stay first and unchanged, with the note after a blank line. Pairs (teh, the)
// and (adn, and) read: Velmor read “teh” as “the”, “adn” as “and”, followed by the text.
std::string typoWords(const std::string& words, const std::string& text,
                      const std::vector<ActWords::Typo>& pairs) {
    std::string list;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) list += ", ";
        list += "\u201c" + pairs[i].said + "\u201d as \u201c" + pairs[i].meant + "\u201d";
    }
    return words + "\n\n(Velmor read " + list + ": " + text + ".)";
}

bool plainTypo(const std::string&, const std::string&, const std::string&) {
    return false;
}

std::string shorten(const std::string& t, std::size_t n) {
    std::string collapsed;
    bool space = false;
    const auto u = text::fromUtf8(t);
    icu::UnicodeString out;
    // Steps by whole code points, so a character stored as a surrogate pair is tested and copied
    // in one piece.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (text::isWhiteSpace(c)) {
            space = true;
            continue;
        }
        // A space is written only once a later visible character arrives and something precedes
        // it. Runs become one space, and space at either end disappears.
        if (space && out.length() > 0) out.append(UChar32(' '));
        space = false;
        out.append(c);
    }
    collapsed = text::toUtf8(out);
    if (std::size_t(text::graphemeCount(collapsed)) <= n) return collapsed;
    // The ellipsis takes the last place: with n = 60, a text of 61 characters becomes 59 and the
    // ellipsis. n must be at least 1.
    return text::graphemePrefix(collapsed, int64_t(n) - 1) + "\u2026";
}

// Joins the non-empty lines with single spaces. Unlike shorten, it leaves spaces inside a line as
// they are. A CR LF pair leaves an empty piece between its two characters, which is skipped.
// Searching by byte cannot split a character, as UTF-8 never uses these values inside one.
std::string preview(const std::string& t) {
    std::string joined;
    std::size_t start = 0;
    while (start <= t.size()) {
        auto end = t.find_first_of("\r\n", start);
        auto piece = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) joined += (joined.empty() ? "" : " ") + piece;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (text::graphemeCount(joined) <= 60) return joined;
    return text::graphemePrefix(joined, 59) + "\u2026";
}

// Works in two passes because an answer can only be chosen once the matched user lines are known.
// The result therefore lists direct matches first and their answers after them, not in the order
// of the chat. Lines without agentLine are passed over in both.
std::vector<VelmorEntry> matching(const std::string& t, const std::vector<VelmorEntry>& lines) {
    std::vector<VelmorEntry> found;
    std::set<std::string> matchedUsers, matchedIDs;
    for (const auto& l : lines) {
        if (l.lane == "agent" && l.agentLine && ActWords::isSpan(t, l.text)) {
            found.push_back(l);
            matchedIDs.insert(l.id);
            if (l.who == "user") matchedUsers.insert(l.id);
        }
    }
    for (const auto& l : lines) {
        // An answer that the text named itself is already in the list and must not be added twice.
        if (matchedIDs.count(l.id) || !l.agentLine || !l.replyTo) continue;
        if (matchedUsers.count(*l.replyTo)) found.push_back(l);
    }
    return found;
}

std::string withOrigin(const VelmorSuggestion& s) {
    if (s.origin == "you")
        return s.text +
               "\n\n(Kept from a suggestion in the chat. Your words, which your message did not ask to "
               "keep.)";
    return s.text + "\n\n(Kept from a suggestion in the chat. From " +
           VelmorSuggestion::originWords(s.origin) + ", not your own words.)";
}

namespace {
// Needs at least one number, as it reads the last. One gives "report 0012"; three give "reports
// 0012, 0013 and 0014".
std::string reportList(const std::vector<std::string>& numbers) {
    if (numbers.size() == 1) return "report " + numbers[0];
    std::string out = "reports ";
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) out += (i ? ", " : "") + numbers[i];
    return out + " and " + numbers.back();
}
}  // namespace

// Each non-empty list adds one sentence, in the order filed, already read back, failed; three
// empty lists give empty text.
std::string readBackLine(const std::string& words, const std::vector<std::string>& filed,
                         const std::vector<std::string>& before, const std::vector<std::string>& failed) {
    std::vector<std::string> sentences;
    if (!filed.empty())
        sentences.push_back("Recorded your read-back \u201c" + shorten(words, 60) + "\u201d on " +
                            reportList(filed) + ".");
    if (!before.empty()) {
        // "Nothing more to do" holds only when nothing was filed and nothing failed in the same
        // go.
        if (filed.empty() && failed.empty())
            sentences.push_back("You already read back " + reportList(before) + "; nothing more to do.");
        else
            sentences.push_back("You had already read back " + reportList(before) + ".");
    }
    if (!failed.empty()) {
        std::string s = "Not recorded: ";
        for (std::size_t i = 0; i < failed.size(); ++i) s += (i ? "; " : "") + failed[i];
        sentences.push_back(s + ".");
    }
    std::string out;
    for (const auto& s : sentences) out += (out.empty() ? "" : " ") + s;
    return out;
}

// Looks at the last byte only; empty text becomes a lone full stop.
std::string withStop(const std::string& t) {
    if (!t.empty() && (t.back() == '.' || t.back() == '!' || t.back() == '?')) return t;
    return t + ".";
}

// "/r/0042B-roof.md" gives "0042B" and "0042-roof.md" gives "0042", while "042-roof.md" gives
// nothing because its fourth character is no digit. Only the name after the last slash counts.
std::optional<std::string> reportNumber(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() < 4) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    }
    if (name.size() > 4 && name[4] >= 'A' && name[4] <= 'Z') return name.substr(0, 5);
    return name.substr(0, 4);
}

}  // namespace velmor::VelmorAgentActs
