/*
 * Tests how a person's reply is turned into decisions about items waiting for sign-off, and which
 * of their sentences are put on record. One group resolves a reply to the paths of the items meant
 * and gives no answer when the reply is unclear. Another picks the words to file with an accepted
 * item, and the last picks the sentences that back a kept note. The tables are plain input and
 * expected output, sharing only the constant item lists.
 */
#include "shared/text/ReadBack.h"

#include <gtest/gtest.h>

namespace velmor::ActWords {
namespace {

using Paths = std::optional<std::vector<std::string>>;

// Each item is its number and its path; the tests expect paths back.
const std::vector<WaitingItem> kThree = {{"0001", "a"}, {"0002", "b"}, {"0003", "c"}};
const std::vector<WaitingItem> kTwo = {{"0001", "a"}, {"0002", "b"}};
const std::vector<WaitingItem> kOne = {{"0001", "a"}};

TEST(ReadBackTargets, ResolveTheItemsMeant) {
    // Paths come back in waiting order, so "0003 and 0001" gives a, then c. A bare count works
    // only if it equals the number waiting: "3" takes all three, "2" of three is unclear, and "1"
    // is refused even with one item. A listed number wins over "all the rest". The named value
    // must agree with the words: 0003 against "Accept 0002" gives nothing, while a blank one
    // counts as absent. Numbers match as whole tokens regardless of case, so 0003A finds 0003a and
    // not 0003.
    struct Case {
        const char* words;
        std::optional<std::string> named;
        std::vector<WaitingItem> waiting;
        Paths paths;
    } cases[] = {
        {"Accept 0002.", std::nullopt, kThree, Paths({"b"})},
        {"Approve 0003 and 0001.", std::nullopt, kThree, Paths({"a", "c"})},
        {"Accept 0002a.", std::nullopt, kThree, std::nullopt},
        {"Sign off all of them.", std::nullopt, kThree, Paths({"a", "b", "c"})},
        {"Accept 0002 and all the rest", std::nullopt, kThree, Paths({"b"})},
        {"Accept both.", std::nullopt, kThree, std::nullopt},
        {"Accept both.", std::nullopt, kTwo, Paths({"a", "b"})},
        {"Accept one.", std::nullopt, kOne, std::nullopt},
        {"Accept 3.", std::nullopt, kThree, Paths({"a", "b", "c"})},
        {"Accept 2.", std::nullopt, kThree, std::nullopt},
        {"Accept 1.", std::nullopt, kOne, std::nullopt},
        {"Accept all but 0002.", std::nullopt, kThree, std::nullopt},
        {"Accept all except 0003.", std::nullopt, kThree, std::nullopt},
        {"Accept it.", std::nullopt, kThree, std::nullopt},
        {"Can you accept 0002?", std::nullopt, kThree, std::nullopt},
        {"Don't accept 0002.", std::nullopt, kThree, std::nullopt},
        {"Accept 0002.", std::string("0002"), kThree, Paths({"b"})},
        {"Accept 0002.", std::string("0003"), kThree, std::nullopt},
        {"Accept 0002.", std::string("all"), kThree, Paths({"b"})},
        {"Accept 0002.", std::string(" \t"), kThree, Paths({"b"})},
        {"Accept all.", std::string("0001, 0002 and 0003"), kThree, std::nullopt},  // "and" is a token too
        {"Accept all.", std::string("0003 0001 0002"), kThree, Paths({"a", "b", "c"})},
        {"Accept 0002.", std::nullopt, {}, std::nullopt},
        {"Thanks. Accept 0002. Also tell me more", std::nullopt, kThree, Paths({"b"})},
        {"اقبل 0002", std::nullopt, kThree, Paths({"b"})},
        {"اقبل الكل إلا 0002", std::nullopt, kThree, std::nullopt},
        {"Accept 0003A.", std::nullopt, {{"0003a", "x"}, {"0003", "y"}}, Paths({"x"})},
        // A carve-out or negation in the sentence after the ask leaves the targets unclear.
        {"Accept all of them. Except 0002 of course", std::nullopt, kThree, std::nullopt},
        {"Accept 0002. But not 0003", std::nullopt, kThree, std::nullopt},
        {"Sign off all of them. Never 0001", std::nullopt, kThree, std::nullopt},
        {"Accept 0002\xEF\xBC\x9F", std::nullopt, kThree, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readbackTargets(c.words, c.named, c.waiting), c.paths) << c.words;
    }
}

TEST(ReadBackWords, FileTheSentencesWhenTheySayMore) {
    WaitingItem item{"0002", "b"};
    // A bare acceptance, or a reply with no ask in it, is filed as "accepted". Otherwise the
    // asking sentences are filed and the others, like "Looks good.", are dropped. Line breaks
    // become spaces, so a newline followed by a space leaves two.
    struct Case {
        const char* words;
        const char* filed;
    } cases[] = {
        {"Accept 2.", "accepted"},
        {"Accept both reports.", "accepted"},
        {"Accept 2, but move the deadline to Friday.", "Accept 2, but move the deadline to Friday."},
        {"Thanks!", "accepted"},
        {"Looks good. Sign off 0002\r\nwith care.", "Sign off 0002 with care."},
        {"Accept 0002.\n Approve 0003 as is.", "Accept 0002.  Approve 0003 as is."},
    };
    for (const Case& c : cases) EXPECT_EQ(readbackWords(item, c.words), c.filed) << c.words;
    // The sentence keeps its leading space here, and the question after it is left out.
    EXPECT_EQ(readbackSentences("Thanks. Accept 0002. Why?"), (std::vector<std::string>{" Accept 0002."}));
}

TEST(KeepSpan, PicksThePersonsOwnSentences) {
    // The smallest run of sentences holding the text is returned, trimmed at the ends. "buy milk
    // and eggs" runs across a full stop, so both sentences come back. "milk eggs" finds no match,
    // because "Buy" stands between the two words.
    struct Case {
        const char* text;
        const char* words;
        std::optional<std::string> span;
    } cases[] = {
        {"buy milk", "Note this. Buy milk. Also eggs.", "Buy milk."},
        {"buy milk and eggs", "Remember: buy milk. And eggs.", "Remember: buy milk. And eggs."},
        {"buy eggs", "Buy milk. Buy eggs.", "Buy eggs."},
        {"milk eggs", "Buy milk. Buy eggs.", std::nullopt},
        {"the", "the", std::nullopt},
        {"الحليب والبيض", "احفظ: الحليب والبيض.", "احفظ: الحليب والبيض."},
        {"call mom", "  call mom\n", "call mom"},
    };
    for (const Case& c : cases) EXPECT_EQ(keepSpan(c.text, c.words), c.span) << c.text;
}

}  // namespace
}  // namespace velmor::ActWords
