#include <gtest/gtest.h>

#include <string>

#include "Velmor/docs/VelmorMarkdown.h"

namespace velmor {
namespace {

// Each run as "chars" with its intent letters (e emphasis, s strong, c code, x strike) and link.
std::string runs(const VelmorText& t) {
    std::string out;
    for (const VelmorRun& r : t.runs) {
        out += "[" + std::string(t.of(r));
        std::string marks;
        if (r.has(kEmphasized)) marks += 'e';
        if (r.has(kStrong)) marks += 's';
        if (r.has(kCode)) marks += 'c';
        if (r.has(kStrikethrough)) marks += 'x';
        if (!marks.empty()) out += "|" + marks;
        if (!r.link.empty()) out += "->" + r.link.str();
        out += "]";
    }
    return out;
}

TEST(VelmorInline, RunsByIntentAndLink) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"plain", "[plain]"},
        {"a *b* c", "[a ][b|e][ c]"},
        {"a **b** c", "[a ][b|s][ c]"},
        {"***b***", "[b|es]"},
        {"_a_ and __b__", "[a|e][ and ][b|s]"},
        {"snake_case_name", "[snake_case_name]"},
        {"2 * 3 * 4", "[2 * 3 * 4]"},
        {"*a **b** c*", "[a |e][b|es][ c|e]"},
        {"**unclosed", "[**unclosed]"},
        {"~~gone~~ ~one~ ~~~no~~~", "[gone|x][ ][one|x][ ~~~no~~~]"},
        {"`code` and `` a`b ``", "[code|c][ and ][a`b|c]"},
        {"`unclosed and *em*", "[`unclosed and ][em|e]"},
        {"`*not em*`", "[*not em*|c]"},
        {"`a\nb` and `\nc\n` and ` \n `", "[a b|c][ and ][c|c][ and ][   |c]"},
        {"\\*literal\\* \\q", "[*literal* \\q]"},
        {"a\\\nb", "[a\nb]"},
        {"keeps  two spaces\nand breaks", "[keeps  two spaces\nand breaks]"},
        {"[site](https://example.com \"t\") after", "[site->https://example.com][ after]"},
        {"[**bold** link](a.md)", "[bold|s->a.md][ link->a.md]"},
        {"*[em link](x)*", "[em link|e->x]"},
        {"[a [b](c) d](e)", "[[a ][b->c][ d](e)]"},
        {"![alt text](https://example.com/i.png)", "[alt text]"},
        {"[no dest] and [x]()", "[[no dest] and x]"},
        {"<https://example.com/a>", "[https://example.com/a->https://example.com/a]"},
        {"<me@example.com>", "[me@example.com->mailto:me@example.com]"},
        {"<b>not html</b>", "[<b>not html</b>]"},
        {"[a](<my file.md>)", "[a->my file.md]"},
        {"[p](a(b)c)", "[p->a(b)c]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runs(VelmorMarkdown::inlineText(c.text)), c.want) << "text: " << c.text;
    }
}

TEST(VelmorInline, LinkerTurnsCodeSpansIntoFileLinks) {
    std::vector<std::string> asked;
    const VelmorMarkdown::Linker linker = [&](std::string_view code) -> std::optional<std::string> {
        asked.emplace_back(code);
        if (code == "reports/0001-plan.md") return std::string(code);
        if (code == "odd") return std::string("my notes/a#b.md");
        return std::nullopt;
    };
    EXPECT_EQ(runs(VelmorMarkdown::inlineText("see `reports/0001-plan.md` or `nothing`", linker)),
              "[see ][reports/0001-plan.md|c->velmor:///reports/0001-plan.md][ or ][nothing|c]");
    // A code span inside a Markdown link keeps that link and is not offered.
    asked.clear();
    EXPECT_EQ(runs(VelmorMarkdown::inlineText("[`reports/0001-plan.md`](https://x.test)", linker)),
              "[reports/0001-plan.md|c->https://x.test]");
    EXPECT_TRUE(asked.empty());
    // The path is carried percent-encoded, so it reads back whole.
    EXPECT_EQ(runs(VelmorMarkdown::inlineText("`odd`", linker)), "[odd|c->velmor:///my%20notes/a%23b.md]");
    // Code blocks are never offered.
    asked.clear();
    VelmorMarkdown::parse("```\nreports/0001-plan.md\n```", linker);
    EXPECT_TRUE(asked.empty());
}

// The reader lends its working lists from text to text; a linker that reads inline text of its
// own while a text is being read must leave that text whole.
TEST(VelmorInline, ALinkerThatReadsInlineTextLeavesTheTextBeingReadWhole) {
    std::string inner;
    const VelmorMarkdown::Linker linker = [&](std::string_view code) -> std::optional<std::string> {
        inner = runs(VelmorMarkdown::inlineText("**inner** `" + std::string(code) + "` text"));
        return std::string("notes/") + std::string(code) + ".md";
    };
    const VelmorDoc doc =
        VelmorMarkdown::parse("first *para* `one` after\n\nsecond **para** `two` end", linker);
    ASSERT_EQ(doc.blocks.size(), 2u);
    const auto text = [&](std::size_t i) {
        return runs(std::get<VelmorBlock::Paragraph>(doc.blocks[i].kind).text);
    };
    EXPECT_EQ(text(0), "[first ][para|e][ ][one|c->velmor:///notes/one.md][ after]");
    EXPECT_EQ(text(1), "[second ][para|s][ ][two|c->velmor:///notes/two.md][ end]");
    EXPECT_EQ(inner, "[inner|s][ ][two|c][ text]");
}

TEST(VelmorInline, AdversarialRunsStayLinear) {
    // Many unmatched openers and closers of every kind: finishes quickly and keeps every character.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "*a _b [c ~e <f ";
    const VelmorText t = VelmorMarkdown::inlineText(text);
    EXPECT_EQ(t.chars.size(), text.size());
    std::string nested;
    for (int i = 0; i < 20000; ++i) nested += "*a ";
    for (int i = 0; i < 20000; ++i) nested += "b* ";
    EXPECT_EQ(VelmorMarkdown::inlineText(nested).chars.size(), 40000u * 2);
}

}  // namespace
}  // namespace velmor
