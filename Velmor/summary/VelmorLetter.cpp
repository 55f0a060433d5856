/*
 * Builds the one sentence about what waits on the user from a list of needs and two counts. A
 * need's headline is cut down to a clause, given its project in brackets and set between fixed
 * words, while count() spells out the numbers. Nothing is stored between calls. Text that must be
 * handled by character goes through ICU strings and comes back as UTF-8.
 */
#include "Velmor/summary/VelmorLetter.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "shared/text/UnicodeText.h"

namespace velmor {
namespace {

bool isSpace(UChar32 c) {
    return u_isUWhiteSpace(c) || c == '\n' || c == '\r';
}

// Both ends move by whole code points, so a surrogate pair is never split. A text of white space
// alone ends with start equal to end and gives an empty string.
icu::UnicodeString trimmed(const icu::UnicodeString& s) {
    int32_t start = 0;
    int32_t end = s.length();
    while (start < end && isSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start && isSpace(s.char32At(s.moveIndex32(end, -1)))) end = s.moveIndex32(end, -1);
    return icu::UnicodeString(s, start, end - start);
}

std::string lowered(const std::string& s) {
    return text::toUtf8(text::lowered(text::fromUtf8(s)));
}

}  // namespace

std::string VelmorLetter::count(std::size_t n, const std::string& noun) {
    static const char* const kWords[] = {"No",  "One",   "Two",   "Three", "Four", "Five",
                                         "Six", "Seven", "Eight", "Nine",  "Ten"};
    // The bound keeps the index inside the table: 10 gives "Ten", 11 gives "11".
    const std::string number = n <= 10 ? kWords[n] : std::to_string(n);
    return number + " " + noun + (n == 1 ? "" : "s");
}

std::string VelmorLetter::clause(const std::string& input) {
    icu::UnicodeString s = trimmed(text::fromUtf8(input));
    // Repeated marks go one by one, so "Done..." becomes "Done". A question mark stays, as it
    // carries meaning.
    while (s.length() > 0) {
        const UChar last = s.charAt(s.length() - 1);
        if (last != '.' && last != '!' && last != ';' && last != ':') break;
        s.truncate(s.length() - 1);
    }
    if (s.countChar32() >= 2) {
        const UChar32 first = s.char32At(0);
        const int32_t second = s.moveIndex32(0, 1);
        // "Send it" becomes "send it", while "API key" keeps its capital because no small letter
        // follows the first.
        if (u_isupper(first) && u_islower(s.char32At(second))) {
            icu::UnicodeString head;
            head.append(u_tolower(first));
            s.replace(0, second, head);
        }
    }
    return text::toUtf8(s);
}

std::string VelmorLetter::withProject(const std::string& clause, const std::optional<std::string>& project) {
    if (!project || project->empty()) return clause;
    // The comparison ignores case, so a project the headline already mentions is not named again.
    if (lowered(clause).find(lowered(*project)) != std::string::npos) return clause;
    // Joins a closing bracket that is already there: "call back (urgent)" with project "Garden"
    // gives "call back (urgent, Garden)".
    if (!clause.empty() && clause.back() == ')' && clause.find('(') != std::string::npos) {
        return clause.substr(0, clause.size() - 1) + ", " + *project + ")";
    }
    return clause + " (" + *project + ")";
}

std::string VelmorLetter::sentence(const std::vector<VelmorForYou::Need>& needs, std::size_t decisions,
                                   std::size_t putOff) {
    std::vector<std::string> named;
    for (const auto& need : needs) {
        // A need without a headline adds no name here but still counts in needs.size().
        if (need.forYou && need.forYou->headline && !need.forYou->headline->empty()) {
            named.push_back(withProject(clause(*need.forYou->headline), need.project));
        }
    }
    std::string out;
    if (named.empty() && !needs.empty()) {
        out = count(needs.size(), "thing") + (needs.size() == 1 ? " needs" : " need") + " you.";
    } else if (named.empty() && putOff > 0) {
        // count() starts with a capital, which is lowered because the words stand in mid-sentence.
        out = "Nothing needs you today; " + lowered(count(putOff, "thing")) + " put off with Not now.";
    } else if (named.empty()) {
        out = "Nothing needs you today.";
    } else if (named.size() == 1) {
        out = "One thing needs you: " + named[0] + ".";
    } else if (named.size() == 2) {
        out = "Two things need you: " + named[0] + ", and " + named[1] + ".";
    } else {
        out = count(needs.size(), "thing") + " need you; the oldest: " + named[0] + ".";
    }
    if (decisions == 1) {
        out += " One decision waits on your word.";
    } else if (decisions > 1) {
        out += " " + count(decisions, "decision") + " wait on your word.";
    }
    return out;
}

}  // namespace velmor
