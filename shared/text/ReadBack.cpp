/*
 * Turns the person's words into a decision on waiting items, the text to file with it, or a
 * passage to keep. Words are split into sentences and then tokens, and sets of tokens are
 * compared. For a read-back only the sentences that ask for one supply the tokens, though a
 * negation in the sentence after also counts. Both readbackTargets and keepSpan return nothing
 * rather than a partial or doubtful answer, while readbackWords falls back to a fixed word.
 */
#include "shared/text/ReadBack.h"

#include "shared/text/ActWords.h"
#include "shared/text/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace velmor::ActWords {

using text::fromUtf8;
using text::toUtf8;

namespace {

// "^\d+[a-z]?$" with `exactDigits` digits when it is not zero.
bool numberShaped(const std::string& token, size_t exactDigits) {
    // Steps by code point, so a digit stored as two code units counts once. With `exactDigits` 4,
    // "0002" and "0003a" pass, while "12" and "0003ab" do not.
    icu::UnicodeString u = fromUtf8(token);
    int32_t digits = 0;
    int32_t i = 0;
    while (i < u.length() && text::isDecimalDigit(u.char32At(i))) {
        ++digits;
        i = u.moveIndex32(i, 1);
    }
    if (digits == 0 || (exactDigits != 0 && digits != static_cast<int32_t>(exactDigits))) return false;
    if (i == u.length()) return true;
    UChar32 c = u.char32At(i);
    return c >= 'a' && c <= 'z' && u.moveIndex32(i, 1) == u.length();
}

bool isItemNumber(const std::string& token) {
    return numberShaped(token, 4);
}
bool isNumberLike(const std::string& token) {
    return numberShaped(token, 0);
}

// The whole token as a plain integer (ASCII digits only), as integer parsing reads it.
std::optional<long long> wholeNumber(const std::string& token) {
    if (token.empty()) return std::nullopt;
    long long value = 0;
    // from_chars takes a leading minus but no plus or spaces, and reports overflow as an error.
    // The check on `end` rejects tokens with a tail, such as "3a"; "03" reads as 3.
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::vector<std::string> readbackTokens(std::string_view words) {
    std::vector<std::string> all;
    for (const std::string& s : readbackSentences(words)) {
        std::vector<std::string> t = tokens(s);
        all.insert(all.end(), t.begin(), t.end());
    }
    return all;
}

// A carve-out or negation in a read-back sentence or the one after it ("Accept all of them.
// Except 0002") leaves the targets unclear.
bool carvedOut(std::string_view words) {
    // Goes over all sentences, not just those from readbackSentences, because the one that carves
    // out need not itself ask for a read-back.
    const std::vector<std::string> sents = sentences(words);
    for (std::size_t i = 0; i < sents.size(); ++i) {
        if (!asksIn(ActKind::Readback, sents[i])) continue;
        std::vector<std::string> window = tokens(sents[i]);
        if (i + 1 < sents.size()) {
            std::vector<std::string> next = tokens(sents[i + 1]);
            window.insert(window.end(), next.begin(), next.end());
        }
        for (const std::string& t : window) {
            if (contains(carveOut, t) || contains(negations, t)) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> readbackSentences(std::string_view words) {
    std::vector<std::string> out;
    for (const std::string& s : sentences(words)) {
        if (asksIn(ActKind::Readback, s)) out.push_back(s);
    }
    return out;
}

std::string readbackWords(const WaitingItem& /*item*/, std::string_view words) {
    icu::UnicodeString joined;
    for (const std::string& s : readbackSentences(words)) {
        if (!joined.isEmpty()) joined.append(u' ');
        joined.append(fromUtf8(s));
    }
    icu::UnicodeString phrase = text::trimmedSpacesAndTabs(text::linesJoined(joined));
    std::string phraseUtf8 = toUtf8(phrase);

    std::set<std::string> askTokens;
    // The asking phrases are broken into tokens because the person's phrase is checked word by
    // word below.
    for (std::string_view ask : readbackAsk) {
        for (std::string& t : tokens(ask)) askTokens.insert(std::move(t));
    }
    bool saysMore = false;
    for (const std::string& t : tokens(phrase)) {
        // Words that only ask, point or count say nothing to file: "both" is passed over as a
        // target word and "0002" as a number. The first token outside these groups settles it.
        if (contains(small, t) || askTokens.count(t) || contains(targetWords, t) || isNumberLike(t)) continue;
        saysMore = true;
        break;
    }
    // The limit counts graphemes. A longer phrase is not cut; "accepted" is filed in its place.
    if (saysMore && text::graphemeCount(phrase) <= kMaxReadbackWords) return phraseUtf8;
    return "accepted";
}

std::optional<std::vector<std::string>> readbackTargets(std::string_view words,
                                                        const std::optional<std::string>& named,
                                                        const std::vector<WaitingItem>& waiting) {
    if (waiting.empty()) return std::nullopt;
    std::vector<std::string> toks = readbackTokens(words);
    if (toks.empty()) return std::nullopt;
    if (carvedOut(words)) return std::nullopt;

    // Runs parallel to `waiting`, as `chosen` does, so one index serves all three.
    std::vector<std::string> normalizedNumbers;
    for (const WaitingItem& item : waiting) normalizedNumbers.push_back(phraseNormalized(item.number));

    std::vector<bool> chosen(waiting.size(), false);
    std::vector<std::string> itemNumbers;
    for (const std::string& t : toks) {
        if (isItemNumber(t) && std::find(itemNumbers.begin(), itemNumbers.end(), t) == itemNumbers.end()) {
            itemNumbers.push_back(t);
        }
    }
    const size_t n = waiting.size();
    // Explicit numbers win over words such as "all": if both occur, only the numbered items are
    // chosen.
    if (!itemNumbers.empty()) {
        for (const std::string& number : itemNumbers) {
            size_t matches = 0;
            size_t at = 0;
            for (size_t i = 0; i < n; ++i) {
                if (normalizedNumbers[i] == number) {
                    ++matches;
                    at = i;
                }
            }
            // One number that fits no item, or more than one, makes the whole request unclear,
            // even if the other numbers fit.
            if (matches != 1) return std::nullopt;
            chosen[at] = true;
        }
    } else {
        bool everything =
            std::any_of(toks.begin(), toks.end(), [](const std::string& t) { return contains(allWords, t); });
        if (!everything && n != 1) {
            // A count means everything only when it equals the number waiting. With two items
            // "both" or "two" chooses them; with three, neither does.
            for (const std::string& t : toks) {
                for (const auto& [word, count] : counts) {
                    if (word == t && static_cast<size_t>(count) == n) everything = true;
                }
            }
            if (!everything) {
                for (const std::string& t : toks) {
                    auto value = wholeNumber(t);
                    // The sign is tested before the cast, which would turn a negative value into a
                    // huge unsigned one.
                    if (value && *value >= 0 && static_cast<unsigned long long>(*value) == n)
                        everything = true;
                }
            }
        }
        if (!everything) return std::nullopt;
        std::fill(chosen.begin(), chosen.end(), true);
    }

    // The AI's naming can only veto the choice made from the words, never change it. A missing or
    // blank name, or "all", skips the check.
    if (named) {
        std::string namedNorm = phraseNormalized(*named);
        std::string trimmed = toUtf8(text::trimmedSpacesAndTabs(fromUtf8(namedNorm)));
        if (namedNorm != "all" && !trimmed.empty()) {
            std::vector<std::string> namedTokens = tokens(namedNorm);
            std::set<std::string> said(namedTokens.begin(), namedTokens.end());
            std::set<std::string> resultPaths;
            for (size_t i = 0; i < n; ++i) {
                if (chosen[i]) resultPaths.insert(waiting[i].path);
            }
            // Items that share a path are meant together. If 0002 and 0003 have one path and the
            // words chose 0002, the naming must hold both numbers. Sets are compared, so order and
            // repeats do not matter, but an extra word does.
            std::set<std::string> meant;
            for (size_t i = 0; i < n; ++i) {
                if (resultPaths.count(waiting[i].path)) meant.insert(normalizedNumbers[i]);
            }
            if (said != meant) return std::nullopt;
        }
    }

    // Follows the order of `waiting`, not the order in which the person gave the numbers.
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i) {
        if (chosen[i]) paths.push_back(waiting[i].path);
    }
    return paths;
}

std::optional<std::string> keepSpan(std::string_view textIn, std::string_view words) {
    if (!isSpan(textIn, words)) return std::nullopt;
    // The note's words that the chosen sentences must cover. If it has only small words, nothing
    // is needed, no sentence is chosen, and the empty span below gives no result.
    std::set<std::string> need;
    for (const std::string& t : tokens(textIn)) {
        if (!contains(small, t)) need.insert(t);
    }
    std::vector<icu::UnicodeString> sents = sentences(fromUtf8(words));
    std::vector<std::set<std::string>> sentenceTokens;
    for (const icu::UnicodeString& s : sents) {
        std::vector<std::string> t = tokens(s);
        sentenceTokens.emplace_back(t.begin(), t.end());
    }
    std::vector<bool> chosen(sents.size(), false);
    // Greedy cover: each round takes the sentence with the most words still needed, the earliest
    // on a tie. If the first sentence holds one needed word and the second holds two others, the
    // second is taken first, then the first. Each round removes at least one word or returns, so
    // the loop ends.
    while (!need.empty()) {
        int best = -1;
        size_t bestShared = 0;
        for (size_t i = 0; i < sents.size(); ++i) {
            if (chosen[i]) continue;
            size_t shared = 0;
            for (const std::string& t : sentenceTokens[i]) shared += need.count(t);
            if (best < 0 || shared > bestShared) {
                best = static_cast<int>(i);
                bestShared = shared;
            }
        }
        // Some needed word occurs in no remaining sentence, so the note cannot be covered.
        if (best < 0 || bestShared == 0) return std::nullopt;
        chosen[static_cast<size_t>(best)] = true;
        for (const std::string& t : sentenceTokens[static_cast<size_t>(best)]) need.erase(t);
    }
    icu::UnicodeString span;
    // Puts the sentences back in the order of the text, whatever order they were chosen in, and
    // adds nothing between them.
    for (size_t i = 0; i < sents.size(); ++i) {
        if (chosen[i]) span.append(sents[i]);
    }
    span = text::trimmedWhiteSpace(span);
    // A span over the limit is refused, not shortened, so what is kept is never cut off midway.
    if (span.isEmpty() || text::graphemeCount(span) > kMaxKeepSpan) return std::nullopt;
    return toUtf8(span);
}

}  // namespace velmor::ActWords
