/*
 * Feeds made-up replies to the summariser and compares the short line it gives back, with no model
 * in play. lead picks the opening sentences, willSummarize asks for both enough length and a lead,
 * and summarize then returns that lead. tidy and excerpt are checked on their own, with texts
 * built to cross their limits.
 */
#include <gtest/gtest.h>

#include "Velmor/board/ReplySummarizer.h"

using namespace velmor;

namespace {

// Adds 202 bytes, which puts the reply past the length limit, so a refusal can only come from its
// missing lead.
std::string padded(const std::string& first) {
    return first + "\n\n" + std::string(200, 'x');
}

}  // namespace

TEST(ReplySummarizerTest, LeadSentenceCases) {
    // A heading, a title with a commit hash, a label line or a table row is passed over and the
    // lead is taken from a later line. A list item or a question at the start gives no lead, even
    // when prose follows the item.
    struct Case {
        std::string reply;
        // A long sentence may be cut at its comma, but only if enough stands before it: six words
        // are kept and closed with a full stop, two give nullopt.
        std::optional<std::string> want;
    } cases[] = {
        {"# Heading\nMoved the settings page. Tests pass.", "Moved the settings page. Tests pass."},
        {"- item one is here\nMoved the settings page to its own file.", std::nullopt},
        {"12. Numbered item here\nSecond line works fine here.", std::nullopt},
        {"**1.** Bold number item\nx", std::nullopt},
        {"Fix parser (abc1234)\nUpdated the parser to accept tabs.", "Updated the parser to accept tabs."},
        {"Should I update the parser now?", std::nullopt},
        {"Done it now.", std::nullopt},
        {"Done it now ok.", "Done it now ok."},
        {"One two three four five six, but seven eight nine ten eleven twelve thirteen fourteen fifteen "
         "sixteen "
         "seventeen eighteen nineteen twenty.",
         "One two three four five six."},
        {"One two, but three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
         "sixteen "
         "seventeen eighteen nineteen twenty.",
         std::nullopt},
        {"Aa bb cc dd ee ff. Gg hh ii jj kk ll. Mm nn oo pp qq.", "Aa bb cc dd ee ff. Gg hh ii jj kk ll."},
        {"Aa bb cc dd ee ff. Gg hh ii jj kk here:", "Aa bb cc dd ee ff."},
        {"WRITTEN FOR: someone\nThe build now passes on all targets.",
         "The build now passes on all targets."},
        {"| a | b |\n```\nRenamed the `config` **loader** in [the docs](http://x).",
         "Renamed the config loader in the docs."},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplySummarizer::lead(c.reply), c.want) << c.reply;
}

TEST(ReplySummarizerTest, OnlyLongRepliesWithALeadAreSummarised) {
    std::string lead = "Moved the settings page to its own file.";
    // The lead has 40 bytes and the line feed one, so 118 fill bytes bring the reply to 159.
    std::string body(159 - lead.size() - 1, 'y');
    std::string at159 = lead + "\n" + body;
    ASSERT_EQ(at159.size(), 159u);
    EXPECT_FALSE(ReplySummarizer::willSummarize(at159));
    // One more byte makes 160, the shortest length that is summarised.
    EXPECT_TRUE(ReplySummarizer::willSummarize(at159 + "y"));
    EXPECT_EQ(ReplySummarizer::summarize(at159 + "y"), lead);
    // Without a lead and without a model there is no summary.
    EXPECT_FALSE(ReplySummarizer::willSummarize(padded("- a list first")));
    EXPECT_EQ(ReplySummarizer::summarize(padded("- a list first")), std::nullopt);
}

TEST(ReplySummarizerTest, TidyAndExcerpt) {
    EXPECT_EQ(ReplySummarizer::tidy("Summary: \"Fixed the bug.\""), "Fixed the bug.");
    std::string twenty;
    // Makes 21 words with the one comma after w14, where the cut then falls; an ellipsis replaces
    // the comma.
    for (int i = 1; i <= 20; ++i) twenty += "w" + std::to_string(i) + (i == 14 ? "," : "") + " ";
    twenty += "end.";
    EXPECT_EQ(ReplySummarizer::tidy(twenty), "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14\u2026");

    // 5000 characters in all, of which the first 300 and the last 1500 remain around an ellipsis
    // line.
    std::string reply = std::string(500, 'h') + "\n" + std::string(4499, 't');
    std::string ex = ReplySummarizer::excerpt(reply);
    EXPECT_EQ(ex, std::string(300, 'h') + "\n\u2026\n" + std::string(1500, 't'));
    // At 511 characters the reply comes back whole, although its first line alone is longer than
    // the 300 kept above.
    std::string shortReply = std::string(500, 'h') + "\nshort tail";
    EXPECT_EQ(ReplySummarizer::excerpt(shortReply), shortReply);
}
