#pragma once
// Pure text functions that decide whether an act the AI proposes (keep a note, set a reminder,
// forget something, file a read-back) was asked for in the person's own words, in English or
// Arabic. No state besides the constant tables below; every function may run on any thread.
// Lengths are counted in characters (grapheme clusters). Word tables hold folded entries.

#include "shared/text/ActKind.h"

#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::ActWords {

// clang-format off
// Filler words, ignored when words are compared.
inline constexpr std::array<std::string_view, 13> small = {
    "to", "the", "a", "an", "my", "me", "please", "your", "you", "i", "that", "this", "it"};

inline constexpr std::array<std::string_view, 12> keepAsk = {
    "note", "note down", "keep", "save", "remember that", "remember this", "write down", "jot down",
    "decision", "احفظ", "سجل", "اكتب"};

inline constexpr std::array<std::string_view, 12> remindAsk = {
    "remind", "reminder", "reminders", "remember to", "don't let me forget", "dont let me forget",
    "ذكرني", "فكرني", "ذكريني", "فكريني", "نبهني", "نبهيني"};

inline constexpr std::array<std::string_view, 8> forgetAsk = {
    "forget", "delete", "remove", "erase", "انس", "انسى", "امسح", "احذف"};

inline constexpr std::array<std::string_view, 5> readbackAsk = {
    "accept", "approve", "read back", "sign off", "اقبل"};

// An apostrophe separates tokens, so "don't" gives "don" and "t".
inline constexpr std::array<std::string_view, 6> negations = {"not", "dont", "don", "never", "no", "لا"};

// Words that count as one in a spoken time ("in a minute").
inline constexpr std::array<std::string_view, 3> countWords = {"a", "an", "one"};
// clang-format on

// The ask phrases of an act kind, in the order they are tried.
std::span<const std::string_view> askPhrases(ActKind kind);

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view word) {
    for (std::string_view w : table) {
        if (w == word) return true;
    }
    return false;
}

// Curly single quotes to apostrophes, folding (case, diacritics, width; POSIX English) and
// white space collapsed to single spaces. Used before every phrase and pattern match.
icu::UnicodeString phraseNormalized(const icu::UnicodeString& text);
std::string phraseNormalized(std::string_view text);

// Word tokens: runs of letters, marks and decimal digits of the folded text, duplicates kept.
std::vector<std::string> tokens(std::string_view text);
std::vector<std::string> tokens(const icu::UnicodeString& text);

// Sentences, each with its terminator ("." "!" "?" line feed "؟"), nothing trimmed.
std::vector<std::string> sentences(std::string_view text);
std::vector<icu::UnicodeString> sentences(const icu::UnicodeString& text);

// True when `phrase` occurs in `text` as whole words at least once without a negation (a
// negation word and at most two more words) just before it.
bool askedNotDenied(std::string_view phrase, std::string_view text);

// True when `sentence` is not a question and holds one of the kind's ask phrases, not denied.
bool asksIn(ActKind kind, std::string_view sentence);

// True when `first` has a non-filler word and each of them occurs in `second` as often.
bool textInWords(std::string_view first, std::string_view second);

// True when `text` has a non-filler word and all its tokens are one contiguous run of the
// tokens of `words`.
bool isSpan(std::string_view text, std::string_view words);

// True when an asking sentence of `words` backs `text` under the kind's rule.
bool own(ActKind kind, std::string_view text, std::string_view words);

// own() plus the checks on the whole turn: its length, injected instructions, and for a
// reminder a time said in the words (read against `now` in `timeZone`, an ICU zone id; empty
// means the system zone).
bool ownTurn(ActKind kind, std::string_view text, std::string_view words,
             std::chrono::system_clock::time_point now, std::string_view timeZone = {});
bool ownTurn(ActKind kind, std::string_view text, std::string_view words);

// True when the two words differ by exactly one edit (substitution, swap of neighbours,
// insertion or deletion of one character).
bool oneOff(std::string_view a, std::string_view b);

struct Typo {
    std::string said;   // the word the person typed
    std::string meant;  // the word of the act's text that corrects it

    bool operator==(const Typo&) const = default;
};

// One or two small typo corrections that make the act's text fit a reminder ask, or nothing.
std::optional<std::vector<Typo>> typos(std::string_view text, std::string_view words);

// Sizes past which texts are refused before any matching.
inline constexpr int32_t kMaxActText = 500;
inline constexpr int32_t kMaxTurn = 1000;

}  // namespace velmor::ActWords
