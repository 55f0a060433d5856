/*
 * Covers the text rules behind what the board displays: cutting by visible characters, diffing by
 * lines, picking one telling line from a reply or prompt, and trimming. The parts are tested
 * alone, and one test also goes through a BoardSession to see that its name and result line use
 * the prompt rule. Limits are tried at and just past their edge, because an ellipsis may appear
 * just when something was really cut.
 */
#include <gtest/gtest.h>

#include "Velmor/board/BoardPayload.h"
#include "Velmor/board/BoardSession.h"
#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"
#include "Velmor/board/LineDiff.h"

using namespace velmor;

TEST(GraphemesTest, CountsAndCutsUserPerceivedCharacters) {
    // Eighteen bytes that show as one character. A cut by bytes or code points would tear it
    // apart.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
    const std::string accented = "e\xCC\x81";                                        // e + combining acute
    EXPECT_EQ(Graphemes::count(family + accented + "x"), 3u);
    EXPECT_EQ(Graphemes::prefix(family + accented + "x", 2), family + accented);
    EXPECT_EQ(Graphemes::cut("abc", 3), "abc");
    // The ellipsis comes on top of the limit: three characters are kept and the mark makes four.
    EXPECT_EQ(Graphemes::cut("abcd", 3), "abc\u2026");
    EXPECT_EQ(Graphemes::cut(family + family, 1), family + "\u2026");
    EXPECT_EQ(Graphemes::suffix("abcdef", 2), "ef");
    EXPECT_EQ(Graphemes::count("a\r\nb"), 3u);  // CR LF is one cluster
}

TEST(LineDiffTest, MinimalScriptCounts) {
    struct Case {
        std::string oldText, newText;
        int inserted, removed;
    } cases[] = {
        {"a\nb\nc", "a\nB\nc", 1, 1}, {"", "x", 1, 1},  // one empty line replaced
        {"a\nb", "a\nb", 0, 0},       {"a\nb\nc\nd", "a\nc\nd\ne", 1, 1},
        {"x\ny\nz", "", 1, 3},
    };
    // Splitting always gives at least one line, so "" is one empty line: turning it into "x" is
    // one inserted and one removed, and emptying three lines is 1 and 3. Going from a, b, c, d to
    // a, c, d, e drops b and adds e, where a comparison line by line would find three changes.
    for (const Case& c : cases) {
        LineDiff d = LineDiff::of(LineDiff::split(c.oldText), LineDiff::split(c.newText));
        EXPECT_EQ(d.insertedCount, c.inserted) << c.oldText << " -> " << c.newText;
        EXPECT_EQ(d.removedCount, c.removed) << c.oldText << " -> " << c.newText;
    }
}

// No line is shared, so all lines count on both sides. A full comparison table would need 100
// million cells here.
TEST(LineDiffTest, LargeRewriteStaysBounded) {
    std::vector<std::string> a, b;
    for (int i = 0; i < 10000; ++i) {
        a.push_back("old " + std::to_string(i));
        b.push_back("new " + std::to_string(i));
    }
    LineDiff d = LineDiff::of(a, b);
    EXPECT_EQ(d.insertedCount, 10000);
    EXPECT_EQ(d.removedCount, 10000);
}

TEST(BoardTextTest, OneLineJoinsPiecesAndCuts) {
    EXPECT_EQ(BoardPayload::oneLine("two\n\n\twords", 200), "two words");
    // CR LF, the Unicode line separator and a double space each become one space.
    EXPECT_EQ(BoardPayload::oneLine("a\r\nb\u2028c  d", 200), "a b c  d");
    EXPECT_EQ(BoardPayload::oneLine(std::string(200, 'x'), 200), std::string(200, 'x'));
    // Exactly 200 characters pass unchanged; the 201st is replaced by the mark.
    EXPECT_EQ(BoardPayload::oneLine(std::string(201, 'x'), 200), std::string(200, 'x') + "\u2026");
}

TEST(BoardTextTest, FirstLineSkipsHeadingsBoldLinesAndRules) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {"# Title\n\n**Short bold**\nThe real line", "The real line"},
        {"---\n***\n", "---"},
        {"- a **bold** word", "a bold word"},
        {"  \n \t\n", std::nullopt},
        {"**Done**", "Done"},
    };
    // Headings, wholly bold lines and rules are passed over while a better line follows. If there
    // is none, the first of them is used after all, which is why "---" and "Done" come back. List
    // and bold marks are taken off, and blank text gives no value.
    for (const Case& c : cases) EXPECT_EQ(BoardPayload::firstLine(c.text), c.want) << c.text;
    // The limit here is 160 characters, with the ellipsis added after them.
    EXPECT_EQ(BoardPayload::firstLine(std::string(170, 'y')), std::string(160, 'y') + "\u2026");
}

// A prompt with pasted text is known by the person's own words, not by the paste's wrapper.
TEST(BoardTextTest, PromptLineLooksPastPastedBlocks) {
    struct Case {
        std::string prompt;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"<pasted_content id=\"1\">\nline one\nline two\n</pasted_content>\nFix this error",
         "Fix this error"},
        {"Look at this:\n<pasted_content id=\"a-b\">trace</pasted_content>", "Look at this:"},
        {"<PASTED_CONTENT id=\"2\">\n\nTraceback (most recent call last):\n</Pasted_Content>",
         "Traceback (most recent call last):"},
        {"<pasted_content id=\"3\"></pasted_content>", "Pasted text"},
        {"<pasted_content id=\"4\">never closed\nsecond", "never closed"},
        {"<pasted_content without an end", "<pasted_content without an end"},
        {"Plain prompt\nmore", "Plain prompt"},
        {"", std::nullopt},
        // Claude Code closes a block with the tag's own id.
        {"<pasted_content id=\"k7\">Traceback\n  at main</pasted_content id=\"k7\">\nWhy does it fail?",
         "Why does it fail?"},
        {"<pasted_content id=\"k8\">one line</pasted_content id=\"k8\">", "one line"},
        {"<pasted_content id=\"k9\">\n</pasted_content id=\"k9\"><pasted_content id=\"k10\">second"
         "</pasted_content id=\"k10\">",
         "second"},
    };
    // Words outside the paste win whether they stand before or after it. Without them the first
    // line with text inside the blocks is taken, going on to the next block when one is blank, and
    // "Pasted text" when all are empty. A block that is never closed runs to the end, but an
    // opening tag without its ">" is ordinary text. Tag names match in either case.
    for (const Case& c : cases) EXPECT_EQ(BoardPayload::promptLine(c.prompt), c.want) << c.prompt;

    BoardSession session = BoardSession::make("s1", "/home/p/project", BoardTime{});
    // The name must come from the person's words here too, not from the opening tag that the
    // prompt starts with.
    session.activity.begin(cases[0].prompt, BoardTime{});
    EXPECT_EQ(session.displayName(), "Fix this error");
    // The list's line under the name and the session log read the same words.
    session.activity.begin("<pasted_content id=\"k8\">one line</pasted_content id=\"k8\">", BoardTime{});
    // No reply was recorded, so the idle session's result line falls back to the prompt.
    session.status = SessionStatus::Idle;
    EXPECT_EQ(session.resultLine(), "one line");
}

// What the detail shows as asked: the typed and pasted words in their order, never the wrapper.
TEST(BoardTextTest, PersonWordsDropThePasteWrapper) {
    struct Case {
        std::string prompt;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"<pasted_content id=\"k7\">Traceback\n  at main</pasted_content id=\"k7\">\nWhy does it fail?",
         "Traceback\n  at main\nWhy does it fail?"},
        {"Compare <pasted_content id=\"a\">one</pasted_content> and <pasted_content id=\"b\">two"
         "</pasted_content id=\"b\">",
         "Compare one and two"},
        {"<pasted_content id=\"c\"> </pasted_content id=\"c\">", "Pasted text"},
        {"No paste <here>", "No paste <here>"},
    };
    for (const Case& c : cases) EXPECT_EQ(BoardPayload::personWords(c.prompt), c.want) << c.prompt;
}

// The flag says whether line breaks are trimmed as well as spaces. With true the paragraph
// separator U+2029 goes too; with false the newline at the front stops the trimming, so the space
// behind it stays. The no-break space counts as a space.
TEST(BoardTextTest, TrimmingKnowsUnicodeSpacesAndLineBreaks) {
    EXPECT_EQ(BoardText::trimmed("\u00a0 x \t", false), "x");
    EXPECT_EQ(BoardText::trimmed("\n x \u2029", true), "x");
    EXPECT_EQ(BoardText::trimmed("\n x", false), "\n x");
}
