/*
 * Pins the exact wording of a short letter that tells how many things need the reader, how many
 * decisions wait and what was put off. Small helpers build lists of needs, and a table passes each
 * list with two counts to sentence(). The second test checks the steps such a sentence is made of:
 * trimming a headline, adding its project, spelling a count. No state passes from one row to the
 * next, so rows can be added in any order.
 */
#include <gtest/gtest.h>

#include "Velmor/summary/VelmorLetter.h"

namespace velmor {
namespace {

using Need = VelmorForYou::Need;

Need need(std::optional<std::string> headline, std::optional<std::string> project = std::nullopt) {
    Need n;
    // Copied out before the move below empties headline; needs without a headline all share the
    // key "k".
    n.key = headline.value_or("k");
    n.project = std::move(project);
    if (headline) n.forYou = VelmorForYou::Words{std::move(headline), std::nullopt};
    return n;
}

std::vector<Need> named(int n) {
    std::vector<Need> out;
    // Order matters: the sentence calls the first entry the oldest, so three needs give "item 0".
    for (int i = 0; i < n; ++i) out.push_back(need("Item " + std::to_string(i)));
    return out;
}

TEST(VelmorLetter, Sentences) {
    const struct {
        std::vector<Need> needs;
        std::size_t decisions;
        std::size_t putOff;
        std::string sentence;
    } cases[] = {
        {{}, 0, 0, "Nothing needs you today."},
        {{}, 0, 1, "Nothing needs you today; one thing put off with Not now."},
        {{},
         1,
         2,
         "Nothing needs you today; two things put off with Not now. One decision waits on your word."},
        {{need(std::nullopt)}, 0, 0, "One thing needs you."},
        {{need(std::nullopt), need(std::nullopt)}, 0, 0, "Two things need you."},
        {{need("Send the invoice.", "alpha")}, 0, 0, "One thing needs you: send the invoice (alpha)."},
        {{need("Ask ALPHA about it", "alpha")}, 0, 0, "One thing needs you: ask ALPHA about it."},
        {{need("a"), need("B c")}, 0, 0, "Two things need you: a, and B c."},
        {named(3), 2, 0, "Three things need you; the oldest: item 0. Two decisions wait on your word."},
        {{need(std::nullopt), need("Only one"), need(std::nullopt), need(std::nullopt), need(std::nullopt)},
         0,
         0,
         "One thing needs you: only one."},
        {named(11), 0, 0, "11 things need you; the oldest: item 0."},
        {{need("  ..", "alpha")}, 0, 0, "One thing needs you:  (alpha)."},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorLetter::sentence(c.needs, c.decisions, c.putOff), c.sentence);
}

TEST(VelmorLetter, ClausesAndProjects) {
    const struct {
        const char* in;
        const char* out;
    } clauses[] = {
        {"Send the invoice.", "send the invoice"},
        {"PR waits", "PR waits"},
        {"A", "A"},
        {"  Done!!;:  ", "done"},
        {"Écrire la note.", "écrire la note"},
        {"", ""},
    };
    for (const auto& c : clauses) EXPECT_EQ(VelmorLetter::clause(c.in), c.out) << c.in;
    // A closing bracket already there is opened up for the project, so no second pair follows the
    // first.
    EXPECT_EQ(VelmorLetter::withProject("check the numbers (budget)", "alpha"),
              "check the numbers (budget, alpha)");
    // An empty project counts as none, so no empty brackets appear.
    EXPECT_EQ(VelmorLetter::withProject("check", std::string()), "check");
    EXPECT_EQ(VelmorLetter::withProject("check", std::nullopt), "check");
    EXPECT_EQ(VelmorLetter::withProject("check", "beta"), "check (beta)");
    EXPECT_EQ(VelmorLetter::count(0, "thing"), "No things");
    EXPECT_EQ(VelmorLetter::count(10, "decision"), "Ten decisions");
}

}  // namespace
}  // namespace velmor
