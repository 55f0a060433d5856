/*
 * Checks a proposed act against what the person wrote, refusing unless a sentence backs it.
 * ownTurn() tests the whole turn and calls own(), which splits the words into sentences, lets
 * asksIn() pick those that ask for the act, and compares the act's text with that sentence and the
 * one after it. Two forms of the words are used: phraseNormalized() keeps punctuation for the ask
 * phrases and their negations, while tokens() drops it for comparing words. typos() takes the same
 * path for reminders alone, but tolerates one or two misspelt words and returns them as pairs.
 */
#include "shared/text/ActWords.h"

#include "shared/text/IcuRegex.h"
#include "shared/text/SpokenTime.h"
#include "shared/text/TextGuard.h"
#include "shared/text/UnicodeText.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velmor::ActWords {

using text::fromUtf8;
using text::toUtf8;

namespace {

// Word counts in the order each word first occurs, so that typo candidates are tried in a
// stable order.
using WordCounts = std::vector<std::pair<std::string, int>>;

// Filler words are left out, so "call the bank, call Sam" gives call 2, bank 1, sam 1. Callers
// treat the counts as a supply that the other text draws on.
WordCounts wordCounts(const std::vector<std::string>& toks) {
    WordCounts counts;
    for (const std::string& t : toks) {
        if (contains(small, t)) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == t; });
        if (it == counts.end()) {
            counts.emplace_back(t, 1);
        } else {
            ++it->second;
        }
    }
    return counts;
}

bool hasToken(const std::vector<std::string>& toks, std::string_view word) {
    return std::find(toks.begin(), toks.end(), word) != toks.end();
}

// Every negation word said in the asking sentence's window must survive into the act's text, so
// that neither "remind me not to call" nor "Remind me. Do not call" backs "call".
bool negationsKept(const std::vector<std::string>& sentenceTokens,
                   const std::vector<std::string>& textTokens) {
    // The same negation word has to appear in the text: "not" in the window is not answered by
    // "never" in the text. Presence is compared, not the number of times.
    for (std::string_view n : negations) {
        if (hasToken(sentenceTokens, n) && !hasToken(textTokens, n)) return false;
    }
    return true;
}

// A word of the phrase as a pattern that matches it literally.
void appendEscaped(icu::UnicodeString& pattern, const icu::UnicodeString& word) {
    // Steps by code point, so a character outside the basic plane is not cut in half. Letters,
    // marks and digits go in as they are; the apostrophe of "don't" becomes \x{27}, and no
    // character can act as a regex operator.
    for (int32_t i = 0; i < word.length();) {
        UChar32 c = word.char32At(i);
        if (text::isLetterOrMark(c) || text::isDecimalDigit(c)) {
            pattern.append(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
            pattern.append(icu::UnicodeString(buf, -1, US_INV));
        }
        i = word.moveIndex32(i, 1);
    }
}

const text::IcuRegex& negationPattern() {
    // Run on the text before an ask phrase, hence the anchor at the end. "please don't ever "
    // matches, with one word after the negation; three words after it would be too far. The
    // lookbehind stops "knot" from counting as "not". Compiled once, on first use.
    static const text::IcuRegex re(
        "(?<![\\p{L}\\p{N}_])(don't|dont|do not|never|no need to|not|لا|ما)(\\s+[\\p{L}\\p{N}']+){0,2}\\s*$");
    return re;
}

// The asking sentence with the one after it, because the request may run on: "Remind me tomorrow.
// Call the bank." Each sentence but the last keeps its terminator, so joining two never fuses
// their words.
icu::UnicodeString window(const std::vector<icu::UnicodeString>& sents, size_t i) {
    icu::UnicodeString w = sents[i];
    if (i + 1 < sents.size()) w.append(sents[i + 1]);
    return w;
}

bool textTooLongOrEmpty(const icu::UnicodeString& t, int32_t limit) {
    if (t.isEmpty()) return true;
    // A string never has more characters than UTF-16 units, so the costly count runs only when the
    // units exceed the limit. 300 emoji of two units each make 600 units and still pass a limit of
    // 500.
    return t.length() > limit && text::graphemeCount(t) > limit;
}

}  // namespace

std::span<const std::string_view> askPhrases(ActKind kind) {
    switch (kind) {
        case ActKind::Keep:
            return keepAsk;
        case ActKind::Remind:
            return remindAsk;
        case ActKind::Forget:
            return forgetAsk;
        case ActKind::Readback:
            return readbackAsk;
    }
    return keepAsk;
}

// A space is written only before a word that follows another, so white space at either end
// disappears: "  Don’t\n call " becomes "don't call". The quotes are replaced first so that the
// ask phrases need only the plain apostrophe.
icu::UnicodeString phraseNormalized(const icu::UnicodeString& input) {
    icu::UnicodeString quoted(input);
    quoted.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)), icu::UnicodeString(u'\''));
    quoted.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2018)), icu::UnicodeString(u'\''));
    icu::UnicodeString folded = text::fold(quoted);
    icu::UnicodeString out;
    icu::UnicodeString piece;
    for (const icu::UnicodeString& ch : text::graphemes(folded)) {
        if (text::isWhiteSpace(ch.char32At(0))) {
            if (!piece.isEmpty()) {
                if (!out.isEmpty()) out.append(u' ');
                out.append(piece);
                piece.remove();
            }
        } else {
            piece.append(ch);
        }
    }
    // The last word has no white space after it to flush it.
    if (!piece.isEmpty()) {
        if (!out.isEmpty()) out.append(u' ');
        out.append(piece);
    }
    return out;
}

std::string phraseNormalized(std::string_view input) {
    return toUtf8(phraseNormalized(fromUtf8(input)));
}

// Anything that is not a letter, mark or digit ends a token and is dropped: "Don’t call at 5!"
// gives don, t, call, at, 5. Text and words must both pass through here before they are compared.
std::vector<std::string> tokens(const icu::UnicodeString& input) {
    icu::UnicodeString quoted(input);
    quoted.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)), icu::UnicodeString(u'\''));
    quoted.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2018)), icu::UnicodeString(u'\''));
    icu::UnicodeString folded = text::fold(quoted);
    std::vector<std::string> out;
    icu::UnicodeString current;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        if (text::isLetterOrMark(c) || text::isDecimalDigit(c)) {
            current.append(c);
        } else if (!current.isEmpty()) {
            out.push_back(toUtf8(current));
            current.remove();
        }
        i = folded.moveIndex32(i, 1);
    }
    if (!current.isEmpty()) out.push_back(toUtf8(current));
    return out;
}

std::vector<std::string> tokens(std::string_view input) {
    return tokens(fromUtf8(input));
}

// A full stop ends a sentence even inside a number, so "Remind me at 3.30 to call" gives "Remind
// me at 3." and "30 to call". window() joins the two again for the comparison.
std::vector<icu::UnicodeString> sentences(const icu::UnicodeString& input) {
    static const icu::UnicodeString kArabicQuestion(static_cast<UChar32>(0x061F));
    std::vector<icu::UnicodeString> out;
    icu::UnicodeString current;
    for (const icu::UnicodeString& ch : text::graphemes(input)) {
        current.append(ch);
        bool ends = ch == u"." || ch == u"!" || ch == u"?" || ch == u"\n" || ch == kArabicQuestion;
        if (ends) {
            out.push_back(current);
            current.remove();
        }
    }
    if (!current.isEmpty()) out.push_back(current);
    return out;
}

std::vector<std::string> sentences(std::string_view input) {
    std::vector<std::string> out;
    for (const icu::UnicodeString& s : sentences(fromUtf8(input))) out.push_back(toUtf8(s));
    return out;
}

namespace {

// askedNotDenied on a text that is already normalised.
bool askedNotDeniedIn(std::string_view phrase, const icu::UnicodeString& normalized) {
    // The phrase gets the same normalisation as the text, or the two could differ in case or
    // quotes and never match.
    icu::UnicodeString phraseNorm = phraseNormalized(fromUtf8(phrase));

    // Builds a whole-word pattern: "note down" becomes note\s+down between two lookarounds, so
    // "note" is found neither in "keynote" nor in "notes".
    icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}_'])");
    int32_t start = 0;
    bool first = true;
    while (start <= phraseNorm.length()) {
        int32_t space = phraseNorm.indexOf(u' ', start);
        int32_t end = space < 0 ? phraseNorm.length() : space;
        if (!first) pattern.append(u"\\s+");
        appendEscaped(pattern, icu::UnicodeString(phraseNorm, start, end - start));
        first = false;
        if (space < 0) break;
        start = space + 1;
    }
    pattern.append(u"(?![\\p{L}\\p{N}_])");

    text::IcuRegex phraseRe(pattern);
    if (!phraseRe.isValid()) return false;
    const text::IcuRegex& negation = negationPattern();
    auto scanner = phraseRe.scan(normalized);
    int32_t from = 0;
    // One occurrence without a negation is enough. In "don't remind me, remind Sam" the first
    // "remind" is denied; the comma keeps the negation from reaching the second, so the phrase
    // counts as asked.
    while (auto m = scanner.find(from)) {
        if (!negation.isValid()) return true;
        // Ends where the phrase starts, so the "don't" inside "don't let me forget" is not taken
        // for a denial of that phrase.
        icu::UnicodeString prefix(normalized, 0, m->start);
        if (!negation.contains(prefix)) return true;
        // An empty match moves on by one, or the loop would find it again forever.
        from = m->end > m->start ? m->end : m->end + 1;
    }
    return false;
}

}  // namespace

bool askedNotDenied(std::string_view phrase, std::string_view input) {
    return askedNotDeniedIn(phrase, phraseNormalized(fromUtf8(input)));
}

bool asksIn(ActKind kind, std::string_view sentence) {
    icu::UnicodeString trimmed = text::trimmedWhiteSpace(fromUtf8(sentence));
    // Tested on the trimmed text, so a space after the mark does not hide a question. The Arabic
    // and the full-width question marks count too.
    if (trimmed.endsWith(u"?") || trimmed.endsWith(icu::UnicodeString(static_cast<UChar32>(0x061F))) ||
        trimmed.endsWith(icu::UnicodeString(static_cast<UChar32>(0xFF1F))))
        return false;
    // Normalised once here and shared by every phrase tried below.
    icu::UnicodeString normalized = phraseNormalized(trimmed);
    for (std::string_view phrase : askPhrases(kind)) {
        if (askedNotDeniedIn(phrase, normalized)) return true;
    }
    return false;
}

// Order does not matter, but number does: a text with "call" twice needs it twice in the words. A
// text of filler words alone is refused, as it would otherwise match anything.
bool textInWords(std::string_view first, std::string_view second) {
    WordCounts a = wordCounts(tokens(first));
    if (a.empty()) return false;
    WordCounts b = wordCounts(tokens(second));
    for (const auto& [word, n] : a) {
        auto it = std::find_if(b.begin(), b.end(), [&](const auto& e) { return e.first == word; });
        if (it == b.end() || it->second < n) return false;
    }
    return true;
}

bool isSpan(std::string_view textIn, std::string_view words) {
    std::vector<std::string> t = tokens(textIn);
    // Also true for a text without tokens, which is refused here; an empty run would be found in
    // any words.
    if (std::all_of(t.begin(), t.end(), [](const std::string& w) { return contains(small, w); }))
        return false;
    std::vector<std::string> w = tokens(words);
    if (w.size() < t.size()) return false;
    // Fillers count in the run, so "buy the milk" is not a span of "buy milk".
    return std::search(w.begin(), w.end(), t.begin(), t.end()) != w.end();
}

// The kinds differ in how closely the text must follow the words: a note has to be one unbroken
// run, a reminder may reorder them, and a read-back compares no text at all. Forget is never
// accepted here. A sentence that asks but fails its rule does not end the search, since a later
// one may still back the act.
bool own(ActKind kind, std::string_view textIn, std::string_view words) {
    if (kind == ActKind::Forget) return false;
    icu::UnicodeString t = fromUtf8(textIn);
    if (textTooLongOrEmpty(t, kMaxActText)) return false;
    // A text from which the guard strips anything is refused whole rather than used in its
    // stripped form.
    if (TextGuard::strip(textIn).removed) return false;
    std::vector<icu::UnicodeString> sents = sentences(fromUtf8(words));
    if (sents.empty()) return false;
    std::vector<std::string> textTokens = tokens(t);
    for (size_t i = 0; i < sents.size(); ++i) {
        std::string sentence = toUtf8(sents[i]);
        if (!asksIn(kind, sentence)) continue;
        std::string win = toUtf8(window(sents, i));
        // A negation anywhere in the window that the text drops means the person may have taken
        // back what they asked: not accepted here, so they are asked instead.
        const bool negationsHeld = negationsKept(tokens(win), textTokens);
        switch (kind) {
            case ActKind::Keep:
                if (isSpan(textIn, win) && negationsHeld) return true;
                break;
            case ActKind::Remind:
                if (textInWords(textIn, win) && negationsHeld) return true;
                break;
            case ActKind::Readback:
                // An empty token list can keep no negation, so any negation word in the window
                // refuses the read-back.
                if (negationsKept(tokens(win), {})) return true;
                break;
            case ActKind::Forget:
                return false;
        }
    }
    return false;
}

bool ownTurn(ActKind kind, std::string_view textIn, std::string_view words,
             std::chrono::system_clock::time_point now, std::string_view timeZone) {
    if (kind == ActKind::Forget) return false;
    icu::UnicodeString w = fromUtf8(words);
    if (w.length() > kMaxTurn && text::graphemeCount(w) > kMaxTurn) return false;
    if (TextGuard::order(words)) return false;
    if (!own(kind, textIn, words)) return false;
    // The time is looked for in the whole turn, not just in the window that backed the text.
    if (kind == ActKind::Remind && !when(words, now, timeZone)) return false;
    return true;
}

bool ownTurn(ActKind kind, std::string_view textIn, std::string_view words) {
    return ownTurn(kind, textIn, words, std::chrono::system_clock::now());
}

bool oneOff(std::string_view aIn, std::string_view bIn) {
    std::vector<icu::UnicodeString> a = text::graphemes(fromUtf8(aIn));
    std::vector<icu::UnicodeString> b = text::graphemes(fromUtf8(bIn));
    // Equal words are zero edits apart, so they do not count as one off.
    if (a == b) return false;
    size_t la = a.size();
    size_t lb = b.size();
    if ((la > lb ? la - lb : lb - la) > 1) return false;
    if (la == lb) {
        std::vector<size_t> diff;
        // Stops at three differences, which is already too many for either case below.
        for (size_t i = 0; i < la && diff.size() < 3; ++i) {
            if (a[i] != b[i]) diff.push_back(i);
        }
        if (diff.size() == 1) return true;
        // Two differences pass only as swapped neighbours: "form" and "from" differ at 1 and 2,
        // and each holds the other's character.
        if (diff.size() == 2 && diff[1] == diff[0] + 1) {
            size_t i = diff[0];
            return a[i] == b[i + 1] && a[i + 1] == b[i];
        }
        return false;
    }
    const auto& shorter = la < lb ? a : b;
    const auto& longer = la < lb ? b : a;
    size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    // Skips one character of the longer word at the first difference and requires the rest to
    // agree. For "mik" and "milk" i is 2, and "k" is compared with "k". The longer word has
    // exactly one more character, so i + 1 stays within it.
    return std::equal(longer.begin() + static_cast<std::ptrdiff_t>(i) + 1, longer.end(),
                      shorter.begin() + static_cast<std::ptrdiff_t>(i), shorter.end());
}

std::optional<std::vector<Typo>> typos(std::string_view textIn, std::string_view words) {
    icu::UnicodeString t = fromUtf8(textIn);
    if (textTooLongOrEmpty(t, kMaxActText)) return std::nullopt;
    if (TextGuard::strip(textIn).removed) return std::nullopt;
    std::vector<icu::UnicodeString> sents = sentences(fromUtf8(words));
    if (sents.empty()) return std::nullopt;
    std::vector<std::string> textTokens = tokens(t);

    auto firstCharacter = [](const std::string& word) {
        std::vector<icu::UnicodeString> g = text::graphemes(fromUtf8(word));
        return g.empty() ? icu::UnicodeString() : g.front();
    };

    for (size_t i = 0; i < sents.size(); ++i) {
        if (!asksIn(ActKind::Remind, toUtf8(sents[i]))) continue;
        // Each text word uses up one occurrence here, so one typed word cannot stand for two words
        // of the text.
        WordCounts remaining = wordCounts(tokens(window(sents, i)));
        std::vector<Typo> pairs;
        bool failed = false;
        for (const std::string& token : textTokens) {
            if (contains(small, token)) continue;
            auto exact = std::find_if(remaining.begin(), remaining.end(),
                                      [&](const auto& e) { return e.first == token && e.second >= 1; });
            if (exact != remaining.end()) {
                --exact->second;
                continue;
            }
            // Short words have too many neighbours one edit away: "Tim" must not pass as a
            // correction of "Tom".
            if (text::graphemeCount(fromUtf8(token)) < 4) {
                failed = true;
                break;
            }
            icu::UnicodeString head = firstCharacter(token);
            // For "remind me to call the dentsit" and the text "call the dentist", "call" matches
            // exactly, "the" is skipped, and "dentist" takes "dentsit" as a swap with the same
            // first character. The first candidate in the order said wins.
            auto near = std::find_if(remaining.begin(), remaining.end(), [&](const auto& e) {
                return e.second >= 1 && oneOff(e.first, token) && firstCharacter(e.first) == head;
            });
            if (near == remaining.end()) {
                failed = true;
                break;
            }
            --near->second;
            pairs.push_back({near->first, token});
        }
        // No pairs means the text needed no correction, which is not a typo result. More than two
        // is too far from what was typed; both cases move on to the next asking sentence.
        if (failed || pairs.empty() || pairs.size() > 2) continue;
        if (!negationsKept(tokens(window(sents, i)), textTokens)) continue;
        return pairs;
    }
    return std::nullopt;
}

}  // namespace velmor::ActWords
