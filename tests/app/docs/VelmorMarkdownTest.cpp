/*
 * Checks the block side of the Markdown parser: which kind each stretch of lines becomes, what
 * text it holds and which source lines it covers. Block cases go through shapeOf, which parses a
 * string and has shape print the block list as one line to compare; front matter, tables, ids and
 * lookups by line are read from the VelmorDoc itself. Line numbers count from 1 over the whole
 * source, with front matter and blank lines included, so a line swallowed or counted twice shows
 * up in the expected text.
 */
#include "Velmor/docs/VelmorMarkdown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace {

// A compact picture of a block list: kind letter, lines and the block's plain text.
std::string shape(const std::vector<VelmorBlock>& blocks) {
    std::string out;
    for (const VelmorBlock& b : blocks) {
        if (!out.empty()) out += " | ";
        const std::string lines = std::to_string(b.line) + "-" + std::to_string(b.endLine);
        // as<> gives null for any other kind, so the first branch that holds names the block. A
        // rule has no branch of its own: it is what is left at the end.
        if (auto h = b.as<VelmorBlock::Heading>()) {
            out += "H" + std::to_string(h->level) + "@" + lines + ":" + h->text.chars;
        } else if (auto p = b.as<VelmorBlock::Paragraph>()) {
            out += "P@" + lines + ":" + p->text.chars;
        } else if (auto c = b.as<VelmorBlock::Code>()) {
            out += "C[" + c->lang + "]@" + lines + ":" + c->code;
        } else if (auto i = b.as<VelmorBlock::Item>()) {
            out += "I" + std::to_string(i->depth) + "(" + i->marker + ")@" + lines + ":" + i->text.chars;
        } else if (auto q = b.as<VelmorBlock::Quote>()) {
            // Children are printed by the same function inside braces and keep the line numbers of
            // the whole source: "> a\n>\n> b" gives Q@1-3{P@1-1:a | P@3-3:b}.
            out += "Q@" + lines + "{" + shape(q->blocks) + "}";
        } else if (b.as<VelmorBlock::Table>()) {
            out += "T@" + lines;
        } else {
            out += "R@" + lines;
        }
    }
    return out;
}

// `keep` is handed on as parse's third argument, which joins the lines of a paragraph or item with
// breaks instead of spaces.
std::string shapeOf(const std::string& text, bool keep = false) {
    return shape(VelmorMarkdown::parse(text, {}, keep).blocks);
}

TEST(VelmorMarkdown, BlocksAndTheirLines) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Several cases sit right at a limit. A heading takes one to six hashes and then a space or
    // the line's end; a list number takes up to nine digits. A fence closes on its own character
    // only, and an open one runs to the end of the text. Three backticks make the fence, so the
    // fourth in "````" becomes the language and "```" still closes it. "- - -" is a bullet with
    // text, while "_ _ _" is a rule, as an underscore starts no item. Quotes take in no unmarked
    // line: in "> a\nb" the b is a paragraph of its own.
    const Case cases[] = {
        {"", ""},
        {"\n\n  \n", ""},
        {"#Title\n####### x", "P@1-1:#Title | P@2-2:####### x"},
        {"#", "H1@1-1:"},
        {"###### x", "H6@1-1:x"},
        {"# C#", "H1@1-1:C"},
        {"## Title ##", "H2@1-1:Title"},
        {"# ###", "H1@1-1:"},
        {"#\tx", "P@1-1:#\tx"},
        {"```js\na\n```\nafter", "C[js]@1-3:a | P@4-4:after"},
        {"```\nopen\n\nstill code", "C[]@1-4:open\n\nstill code"},
        {"~~~\na\n```\nb\n~~~", "C[]@1-5:a\n```\nb"},
        {"````\nx\n```", "C[`]@1-3:x"},
        {"```sh\n  indented\n```", "C[sh]@1-3:  indented"},
        {"---\n***\n___\n_ _ _", "R@1-1 | R@2-2 | R@3-3 | R@4-4"},
        {"- - -\n* * *", "I0(\u2022)@1-1:- - | I0(\u2022)@2-2:* *"},
        {"--\n-*-", "P@1-2:-- -*-"},
        {"1) first\n2. second", "I0(1.)@1-1:first | I0(2.)@2-2:second"},
        {"-item\n1.item", "P@1-2:-item 1.item"},
        {"1234567890. x", "P@1-1:1234567890. x"},
        {"123456789. x", "I0(123456789.)@1-1:x"},
        {"\u0663. arabic three", "I0(\u0663.)@1-1:arabic three"},
        {"- a\n  - b\n\n- c", "I0(\u2022)@1-1:a | I1(\u2022)@2-2:b | I0(\u2022)@4-4:c"},
        {"- a\n    - b\n  - c", "I0(\u2022)@1-1:a | I1(\u2022)@2-2:b | I1(\u2022)@3-3:c"},
        {"- a\n\tb", "I0(\u2022)@1-2:a b"},
        {"Text\n- item", "P@1-1:Text | I0(\u2022)@2-2:item"},
        {"a\nb", "P@1-2:a b"},
        {"a\\\nb", "P@1-2:a\nb"},
        {"a  \nb", "P@1-2:a\nb"},
        {"- a  \nb", "I0(\u2022)@1-2:a   b"},  // no hard break in items
        {"para\n# head\nmore", "P@1-1:para | H1@2-2:head | P@3-3:more"},
        {"para\n####### x", "P@1-1:para | P@2-2:####### x"},
        {"para\n```\ncode\n```", "P@1-1:para | C[]@2-4:code"},
        {"- item\n> quoted", "I0(\u2022)@1-1:item | Q@2-2{P@2-2:quoted}"},
        {"> a\n>\n> b", "Q@1-3{P@1-1:a | P@3-3:b}"},
        {"> > x", "Q@1-1{Q@1-1{P@1-1:x}}"},
        {"> a\nb", "Q@1-1{P@1-1:a} | P@2-2:b"},
        {"a | b\nc", "P@1-2:a | b c"},
        {"| a | b |\n|:--|--:|\n| 1 |\n\nafter", "T@1-3 | P@5-5:after"},
        {"| a |\n|---|\nno bar", "T@1-2 | P@3-3:no bar"},
        {"a\r\nb\r\n\r\n# h", "P@1-2:a b | H1@4-4:h"},
        {"a\rb", "P@1-1:a\rb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shapeOf(c.text), c.want) << "text: " << c.text;
    }
}

TEST(VelmorMarkdown, KeepLineBreaksJoinsParagraphsAndItemsWithBreaks) {
    EXPECT_EQ(shapeOf("a\nb", true), "P@1-2:a\nb");
    // The indent of the continuation line is dropped even when its break is kept.
    EXPECT_EQ(shapeOf("- a\n  b", true), "I0(\u2022)@1-2:a\nb");
}

TEST(VelmorMarkdown, FrontMatterPairsAndLineNumbers) {
    const VelmorDoc doc = VelmorMarkdown::parse("---\ntitle: Plan\nkind: decision\n---\n# Plan");
    ASSERT_EQ(doc.meta.size(), 2u);
    EXPECT_EQ(doc.meta[0], (std::pair<std::string, std::string>{"title", "Plan"}));
    EXPECT_EQ(doc.meta[1], (std::pair<std::string, std::string>{"kind", "decision"}));
    EXPECT_EQ(shape(doc.blocks), "H1@5-5:Plan");

    const VelmorDoc empty = VelmorMarkdown::parse("---\n---\nx");
    EXPECT_TRUE(empty.meta.empty());
    EXPECT_EQ(shape(empty.blocks), "P@3-3:x");

    // With no closing marker the first line falls back to being a rule, and nothing of the text is
    // lost.
    const VelmorDoc unclosed = VelmorMarkdown::parse("---\nx");
    EXPECT_TRUE(unclosed.meta.empty());
    EXPECT_EQ(shape(unclosed.blocks), "R@1-1 | P@2-2:x");

    // A pair splits at its first colon, so "a:b" stays whole as a value. Surrounding quotes are
    // removed, and a blank line does not end the front matter.
    const VelmorDoc values = VelmorMarkdown::parse("---\nurl: a:b\nstatus: \"proposed\"\n\n---\nbody");
    EXPECT_EQ(values.metaValue("url"), "a:b");
    EXPECT_EQ(values.metaValue("status"), "proposed");
    EXPECT_EQ(shape(values.blocks), "P@6-6:body");

    const VelmorDoc crlf = VelmorMarkdown::parse("---\r\nkind: report\r\n---\r\n# T\r\n");
    EXPECT_EQ(crlf.metaValue("kind"), "report");
    EXPECT_EQ(shape(crlf.blocks), "H1@4-4:T");
}

TEST(VelmorMarkdown, OpeningRuleWithALaterRuleKeepsTheBody) {
    // Only "key: value" or blank lines between the markers make front matter.
    const VelmorDoc doc = VelmorMarkdown::parse("---\nIntro text\n\n---\nMore");
    EXPECT_TRUE(doc.meta.empty());
    EXPECT_EQ(shape(doc.blocks), "R@1-1 | P@2-2:Intro text | R@4-4 | P@5-5:More");
    // Each of these lines spoils the whole block, though "kind: a" before it is valid: a key with
    // a space in it, an empty key, and no colon at all.
    for (const char* between : {"two words: x", ": x", "just text"}) {
        const VelmorDoc d = VelmorMarkdown::parse(std::string("---\nkind: a\n") + between + "\n---\nz");
        EXPECT_TRUE(d.meta.empty()) << between;
        EXPECT_EQ(d.blocks.front().line, 1) << between;
    }
}

TEST(VelmorMarkdown, TablesCellsAndAlignments) {
    const VelmorDoc doc = VelmorMarkdown::parse("| a | b |\n|:--|--:|\n| 1 |\n| 1 | 2 | 3 |");
    ASSERT_EQ(doc.blocks.size(), 1u);
    const auto* t = doc.blocks[0].as<VelmorBlock::Table>();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->header.size(), 2u);
    EXPECT_EQ(t->header[0].chars, "a");
    EXPECT_EQ(t->align, (std::vector{VelmorBlock::Align::Leading, VelmorBlock::Align::Trailing}));
    ASSERT_EQ(t->rows.size(), 2u);
    // Rows are fitted to the two header columns: "| 1 |" gains an empty cell and "| 1 | 2 | 3 |"
    // loses its third. Code that walks the columns can therefore index a row by the header's size.
    EXPECT_EQ(t->rows[0][0].chars, "1");
    EXPECT_EQ(t->rows[0][1].chars, "");
    EXPECT_EQ(t->rows[1].size(), 2u);
    EXPECT_EQ(t->rows[1][1].chars, "2");

    // Outer bars are optional, and a plain "---" aligns like ":--".
    const VelmorDoc center = VelmorMarkdown::parse("a|b|c\n:-:|:--|---\n");
    const auto* ct = center.blocks.at(0).as<VelmorBlock::Table>();
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(ct->align, (std::vector{VelmorBlock::Align::Center, VelmorBlock::Align::Leading,
                                      VelmorBlock::Align::Leading}));
    EXPECT_EQ(center.blocks[0].endLine, 2);

    struct Cells {
        const char* line;
        std::vector<std::string> want;
    };
    // A bar splits cells unless it stands in a code span or follows a backslash. Only the
    // backslash before a bar is removed here; "\\n" keeps its own. One outer bar at each end is
    // dropped, so "a||" still has an empty second cell and a lone "|" gives one empty cell.
    const Cells cells[] = {
        {"| a | b |", {"a", "b"}},
        {"a||", {"a", ""}},
        {"| `a|b` | c |", {"`a|b`", "c"}},
        {"a \\| b | c", {"a | b", "c"}},
        {"a \\|", {"a |"}},
        {"x \\n", {"x \\n"}},
        {"|", {""}},
    };
    for (const Cells& c : cells) EXPECT_EQ(VelmorMarkdown::cells(c.line), c.want) << c.line;

    for (const char* sep : {"|---|", "---|---", " | :-: | -- | ", "-|-"}) {
        EXPECT_TRUE(VelmorMarkdown::isSeparator(sep)) << sep;
    }
    // These fail because each has a cell that is not made of dashes with optional colons at its
    // ends: "|:|" has no dash, and "||---" and "---|||" hold an empty cell.
    for (const char* sep : {"| a |", "|:|", "--- x", "||---", "---|||"}) {
        EXPECT_FALSE(VelmorMarkdown::isSeparator(sep)) << sep;
    }
}

// Ids grow from the innermost block outwards: x comes before y, y before the outer quote, and the
// quote just before the paragraph that follows it. A quote's id is thus higher than those of its
// children, and ids do not follow the order in which blocks start.
TEST(VelmorMarkdown, BlockIdsNumberQuoteChildrenFirst) {
    const VelmorDoc doc = VelmorMarkdown::parse("# h\n> > x\n> y\n\npara");
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(doc.blocks[0].id, 0);
    const auto* outer = doc.blocks[1].as<VelmorBlock::Quote>();
    ASSERT_NE(outer, nullptr);
    // The outer quote holds the inner quote (x) and the paragraph y.
    ASSERT_EQ(outer->blocks.size(), 2u);
    const auto* inner = outer->blocks[0].as<VelmorBlock::Quote>();
    ASSERT_NE(inner, nullptr);
    EXPECT_LT(inner->blocks[0].id, outer->blocks[0].id);
    EXPECT_LT(outer->blocks[0].id, doc.blocks[1].id);
    EXPECT_EQ(doc.blocks[2].id, doc.blocks[1].id + 1);
    EXPECT_EQ(doc.blocks[1].line, 2);
    EXPECT_EQ(doc.blocks[1].endLine, 3);
}

TEST(VelmorMarkdown, BlockAtLine) {
    const VelmorDoc doc = VelmorMarkdown::parse("# a\n\npara\nmore\n\n\n- x");
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(doc.block(4)->id, 1);   // inside
    EXPECT_EQ(doc.block(5)->id, 2);   // gap: the next block
    EXPECT_EQ(doc.block(99)->id, 2);  // past the end: the last
    // A line before the first block gives the first block.
    EXPECT_EQ(doc.block(0)->id, 0);
    // An empty document has no block to fall back on, so the lookup gives null and callers have to
    // check for it.
    EXPECT_EQ(VelmorMarkdown::parse("").block(1), nullptr);
}

TEST(VelmorMarkdown, MetaLine) {
    const VelmorDoc doc = VelmorMarkdown::parse(
        "---\nkind: decision\nstatus: proposed\nsubject: self\nrevisit: 2025-07-01\nupdated: "
        "2025-06-01\n---\n");
    // The subject is not shown, and the updated date gives way to the revisit date.
    EXPECT_EQ(doc.metaLine(), "decision \u00B7 proposed \u00B7 revisit 2025-07-01");
    // A status equal to the kind is shown once, and without a revisit date the updated date takes
    // its place.
    EXPECT_EQ(VelmorMarkdown::parse("---\nkind: a\nstatus: a\nupdated: d\n---").metaLine(),
              "a \u00B7 updated d");
    // Pairs that the line does not use give nullopt, not an empty string, just as a document
    // without front matter does.
    EXPECT_EQ(VelmorMarkdown::parse("---\ntitle: x\n---").metaLine(), std::nullopt);
    EXPECT_EQ(VelmorMarkdown::parse("x").metaLine(), std::nullopt);
}

// The first input is built with an explicit length of 7, as a plain literal would end at its first
// zero byte. The long runs of markers aim at nesting and at the search for closers, where work can
// grow much faster than the text.
TEST(VelmorMarkdown, AnyBytesParseWithoutFailing) {
    // Nothing here may crash, hang or produce ill-formed UTF-8.
    std::vector<std::string> inputs = {
        std::string("a\0b\n# \0", 7),
        "\xff\xfe bad \xc3 utf8 \xe2\x82",
        std::string(5 * 1024 * 1024, 'x'),
        std::string(100000, '>') + " deep",
        std::string(100000, '*') + "a" + std::string(100000, '_'),
        std::string(50000, '[') + std::string(50000, ']') + "(x)",
        "```\n" + std::string(100000, '`'),
    };
    // Three lines of 10000 columns each, with header, separator and row of equal width, so that
    // they do form a table.
    std::string wide = "|";
    std::string sep = "|";
    for (int i = 0; i < 10000; ++i) {
        wide += " c |";
        sep += "---|";
    }
    inputs.push_back(wide + "\n" + sep + "\n" + wide);
    std::string nested;
    // The indent climbs from 0 to 39 spaces and then drops back to 0, fifty times over, so items
    // both nest deeply and return to the top level.
    for (int i = 0; i < 2000; ++i) nested += std::string(i % 40, ' ') + "- item\n";
    inputs.push_back(nested);
    for (const std::string& in : inputs) {
        const VelmorDoc doc = VelmorMarkdown::parse(in);
        EXPECT_FALSE(doc.blocks.empty());
    }
    const VelmorDoc bad = VelmorMarkdown::parse("\xff\xfe bad");
    // Each of the two invalid bytes becomes one U+FFFD, and the valid text after them is
    // untouched.
    EXPECT_EQ(bad.blocks.at(0).as<VelmorBlock::Paragraph>()->text.chars, "\uFFFD\uFFFD bad");
}

// A parse keeps its texts in one shared store: blocks copied out of a document must stay whole
// after the document is gone, and copies must compare equal to what they came from.
TEST(VelmorMarkdown, BlocksCopiedOutOfADocumentOutliveIt) {
    // Only "a.md" gets a target, so the code span `b` in the quote below shows what a refused span
    // looks like.
    const VelmorMarkdown::Linker linker = [](std::string_view code) -> std::optional<std::string> {
        if (code == "a.md") return std::string("notes/a.md");
        return std::nullopt;
    };
    // The document is held by pointer so that it can be destroyed midway, while the copies taken
    // from it are still in use.
    auto doc = std::make_unique<VelmorDoc>(VelmorMarkdown::parse(
        // Nine Arabic-Indic digits: a marker too long to keep inline.
        "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669. long *marker*\n"
        "- see `a.md` and [there](https://x.test)\n\n"
        "| h | `a.md` |\n|---|--:|\n| **1** | two |\n| 3 |\n\n"
        "```sh\nls -la\n```\n\n> quoted `b`",
        linker));
    const VelmorDoc copy = *doc;
    EXPECT_EQ(copy, *doc);
    const std::vector<VelmorBlock> blocks = doc->blocks;
    // From here on the blocks must not depend on the document they were copied from; a view into
    // its memory would now dangle.
    doc.reset();

    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks, copy.blocks);
    const auto* numbered = blocks[0].as<VelmorBlock::Item>();
    ASSERT_TRUE(numbered);
    // The digits stay as written and are not turned into ASCII. Each takes two bytes in UTF-8, so
    // with its dot the marker is 19 bytes long.
    EXPECT_EQ(numbered->marker, "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669.");
    EXPECT_EQ(numbered->text.chars, "long marker");
    ASSERT_EQ(numbered->text.runs.size(), 2u);
    EXPECT_TRUE(numbered->text.runs[1].has(kEmphasized));

    const auto* bullet = blocks[1].as<VelmorBlock::Item>();
    ASSERT_TRUE(bullet);
    EXPECT_EQ(bullet->marker, "\u2022");
    std::vector<std::string> pieces;
    for (const VelmorRun& r : bullet->text.runs)
        pieces.push_back(std::string(bullet->text.of(r)) + ">" + r.link.str());
    EXPECT_EQ(pieces, (std::vector<std::string>{"see >", "a.md>velmor:///notes/a.md", " and >",
                                                "there>https://x.test"}));

    const auto* table = blocks[2].as<VelmorBlock::Table>();
    ASSERT_TRUE(table);
    // Cells are read as inline text too, so the linker is also asked about code spans in a header.
    EXPECT_EQ(table->header[1].runs[0].link.str(), "velmor:///notes/a.md");
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[0][0].chars, "1");
    EXPECT_TRUE(table->rows[0][0].anyRun(kStrong));
    EXPECT_EQ(table->rows[0][1].chars, "two");
    EXPECT_EQ(table->rows[1][0].chars, "3");
    // "| 3 |" was filled up to two cells; the added one has neither characters nor runs.
    EXPECT_TRUE(table->rows[1][1].chars.empty());
    EXPECT_TRUE(table->rows[1][1].runs.empty());

    const auto* code = blocks[3].as<VelmorBlock::Code>();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->lang, "sh");
    EXPECT_EQ(code->code, "ls -la");
    // plain makes one run over the whole text, which lets code be shown through the same type as
    // inline text.
    const VelmorText shown = VelmorText::plain(code->code);
    ASSERT_EQ(shown.runs.size(), 1u);
    EXPECT_EQ(shown.of(shown.runs[0]), "ls -la");

    const auto* quote = blocks[4].as<VelmorBlock::Quote>();
    ASSERT_TRUE(quote);
    const auto* inner = quote->blocks.at(0).as<VelmorBlock::Paragraph>();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->text.chars, "quoted b");
    EXPECT_TRUE(inner->text.runs[1].has(kCode));
    // The linker answered nullopt for `b`, so the run keeps its code mark and has no link.
    EXPECT_TRUE(inner->text.runs[1].link.empty());

    // A different cell makes a different block.
    const VelmorDoc other =
        VelmorMarkdown::parse("| h | `a.md` |\n|---|--:|\n| **1** | too |\n| 3 |", linker);
    EXPECT_FALSE(other.blocks.at(0) == blocks[2]);
}

}  // namespace
}  // namespace velmor
