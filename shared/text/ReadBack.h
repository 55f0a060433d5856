#pragma once
// What a read-back or a keep act takes from the person's words: which waiting reports a
// read-back means ("accept 0002", "approve both", "sign off all"), the words to file with it,
// and the exact stretch of the person's sentences that a note keeps. Pure; any thread. Used by
// the application's chat only.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::ActWords {

// clang-format off
// Words that point at reports rather than saying anything about them.
inline constexpr std::array<std::string_view, 21> targetWords = {
    "all", "both", "them", "these", "those", "everything", "report", "reports", "brief", "briefs", "and",
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};

inline constexpr std::array<std::pair<std::string_view, int>, 11> counts = {{
    {"one", 1}, {"two", 2}, {"both", 2}, {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6}, {"seven", 7},
    {"eight", 8}, {"nine", 9}, {"ten", 10}}};

// Words that carve items out of a selection ("all but 0002"); the read-back is then unclear.
inline constexpr std::array<std::string_view, 15> carveOut = {
    "not", "except", "but", "without", "apart", "besides", "excluding", "dont", "don", "no", "لا", "ماعدا",
    "عدا", "الا", "إلا"};

inline constexpr std::array<std::string_view, 5> allWords = {"all", "them", "these", "those", "everything"};
// clang-format on

// A report or brief that waits for the person's answer. `number` is as shown in the chat: four
// digits and at most one lower-case letter (0002, 0003a).
struct WaitingItem {
    std::string number;
    std::string path;
};

inline constexpr int32_t kMaxReadbackWords = 500;
inline constexpr int32_t kMaxKeepSpan = 2000;

// The sentences of `words` that ask for a read-back, in order.
std::vector<std::string> readbackSentences(std::string_view words);

// The text to file with `item`: the read-back sentences as one line when they say more than
// which items to accept, else "accepted". Only the words decide.
std::string readbackWords(const WaitingItem& item, std::string_view words);

// The paths of the waiting items the words mean, in display order, or nothing when the words
// do not say clearly. `named` is the AI's own naming of the items, when it gave one.
std::optional<std::vector<std::string>> readbackTargets(std::string_view words,
                                                        const std::optional<std::string>& named,
                                                        const std::vector<WaitingItem>& waiting);

// The person's sentences that hold the words of the note `text`, joined and trimmed, or nothing.
std::optional<std::string> keepSpan(std::string_view text, std::string_view words);

}  // namespace velmor::ActWords
