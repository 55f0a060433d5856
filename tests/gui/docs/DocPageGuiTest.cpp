/*
 * Exercises the sheet's document page through a fixture that writes real files and a model that
 * opens them. Each test first opens a document on the model and then builds a page from what the
 * model shows, so the order of those two calls matters. Clicks on the page travel back to the
 * model, where the tests read which document is now current. The optional callbacks given to a
 * page decide whether an action panel or a decision's summary block appears with the document.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QTextDocument>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/docsview/VelmorBlockView.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/docsview/VelmorTextView.h"
#include "Velmor/sheetview/VelmorDecisionForYou.h"
#include "Velmor/sheetview/VelmorDocPage.h"
#include "tests/gui/PlainLabelWatch.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// The sheet's document page: the document view with its links followed through the sheet, and
// the action panel under documents of the data folder only.
TEST(DocPageGui, CodeSpansLinkToFilesAndThePanelSitsUnderDataDocuments) {
    test::SheetFixture f;
    f.write(f.data + "/reports/0001-plan.md", "# Plan\n\nSee `decisions/0002` and `nowhere.md`.\n");
    f.write(f.data + "/decisions/0002-tools.md", "# Tools\n");
    f.write(f.repo + "/docs/r.md", "# Repo doc\n");
    // Holds one entry per factory call, so it shows both which document asked for a panel and,
    // further down, that a repo document never asked.
    std::vector<std::string> panels;
    const auto factory = [&panels](const VelmorDocRef& ref, QWidget* parent) -> QWidget* {
        panels.push_back(ref.path);
        auto* w = ::velmor::test::plainLabel("panel", parent);
        w->setObjectName("testPanel");
        return w;
    };

    // A ref without a repo names a file under f.data; the "app" ref further down names one under
    // f.repo.
    f.model->open(VelmorDocRef{std::nullopt, "reports/0001-plan.md"});
    VelmorDocPage page(*f.model, f.model->shown(), {}, nullptr, factory);
    page.resize(700, 500);
    page.show();
    EXPECT_EQ(panels, std::vector<std::string>{"reports/0001-plan.md"});
    ASSERT_TRUE(page.findChild<QLabel*>("testPanel"));

    // Block 0 is the heading, so block 1 is the paragraph with the two code spans.
    auto* text = page.documentView()->blockView(1)->findChild<VelmorTextView*>();
    ASSERT_TRUE(text);
    QTextDocument* d = text->document();
    const QString plain = d->toPlainText();
    // The backticks are gone from the drawn text, so click positions are looked up in this string
    // and not in the Markdown source.
    EXPECT_EQ(plain, "See decisions/0002 and nowhere.md.");
    QTextCursor cursor(d);
    // The missing file's span is no link: a click does nothing.
    cursor.setPosition(plain.indexOf("nowhere") + 2);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->cursorRect(cursor).center());
    EXPECT_EQ(f.model->current()->doc->path, "reports/0001-plan.md");
    // Two characters into the word puts the click inside the span, clear of its edge.
    cursor.setPosition(plain.indexOf("decisions") + 2);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->cursorRect(cursor).center());
    ASSERT_TRUE(f.model->current()->doc);
    EXPECT_EQ(f.model->current()->doc->path, "decisions/0002-tools.md");

    f.model->open(VelmorDocRef{"app", "docs/r.md"});
    VelmorDocPage repoPage(*f.model, f.model->shown(), {}, nullptr, factory);
    // Still the single entry from the first page: the factory was not called for this one.
    EXPECT_EQ(panels.size(), 1u);
    EXPECT_FALSE(repoPage.findChild<QLabel*>("testPanel"));
}

// Opened at a line far down a long document (past what the view builds at once), the page builds
// the blocks up to it and brings that block into view.
TEST(DocPageGui, OpensALongDocumentAtALineFarDown) {
    test::SheetFixture f;
    std::string text;
    for (int i = 0; i < 600; ++i) text += "Paragraph " + std::to_string(i) + ".\n\n";
    f.write(f.data + "/reports/0003-long.md", text);
    // Paragraph 500 stands on line 1001.
    f.model->open(VelmorDocRef{std::nullopt, "reports/0003-long.md"}, 1001);
    ASSERT_TRUE(f.model->shown().scrollTarget);
    VelmorDocPage page(*f.model, f.model->shown(), {}, nullptr, {});
    page.resize(700, 500);
    page.show();
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    const auto inView = [&] {
        QWidget* block = page.documentView()->blockWidget(*f.model->shown().scrollTarget);
        const QRect at(block->mapTo(scroll->viewport(), QPoint()), block->size());
        // A y of 0 would mean the block has not been placed yet, as 500 paragraphs stand above it;
        // without this check an unplaced block could pass for one in view.
        return block->y() > 0 && scroll->viewport()->rect().intersects(at);
    };
    VELMOR_WAIT_TRUE(inView(), 5000);
    EXPECT_EQ(page.documentView()->blockView(*f.model->shown().scrollTarget)->plainText(), "Paragraph 500.");
}

VelmorForYou::Decision decision(std::optional<std::string> repo, std::optional<std::string> path,
                                std::optional<std::string> name) {
    VelmorForYou::Decision d;
    // The key is read from the name before the name is moved from below.
    d.key = name.value_or("k");
    d.repo = std::move(repo);
    d.path = std::move(path);
    d.name = std::move(name);
    d.status = "accepted";
    return d;
}

// A decision's record shows the decision's summary block above it, matched on path and repo.
TEST(DocPageGui, DecisionRecordCarriesItsSummaryBlock) {
    // The order matters: "Repo twin" comes before "Tools" with the same path, so matching on path
    // alone would pick it, and "Second" repeats both path and repo to show that the earlier entry
    // wins.
    const std::vector<VelmorForYou::Decision> decisions{
        decision(std::nullopt, std::nullopt, "No record"),
        decision("app", "decisions/0002-tools.md", "Repo twin"),
        decision(std::nullopt, "decisions/0002-tools.md", "Tools"),
        decision(std::nullopt, "decisions/0002-tools.md", "Second"),
        decision("app", "docs/r.md", "Repo record"),
    };
    struct Case {
        VelmorDocRef ref;
        // Empty when no decision should match.
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {{std::nullopt, "decisions/0002-tools.md"}, "Tools"},  // the first match, not the repo's twin
        {{"app", "docs/r.md"}, "Repo record"},
        {{"other", "docs/r.md"}, std::nullopt},
        {{std::nullopt, "docs/r.md"}, std::nullopt},
        {{std::nullopt, "decisions/0003.md"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = VelmorDecisionForYou::recordFor(decisions, c.ref);
        EXPECT_EQ(found ? found->name : std::nullopt, c.name) << c.ref.path;
    }

    test::SheetFixture f;
    f.write(f.data + "/decisions/0002-tools.md", "# Tools\n\nWe use the tools.\n");
    f.write(f.data + "/reports/0001-plan.md", "# Plan\n");
    // Hands out a fresh copy of the list on each call and refers to the local one, which has to
    // outlive the pages.
    const auto listed = [&decisions] { return decisions; };

    f.model->open(VelmorDocRef{std::nullopt, "decisions/0002-tools.md"});
    VelmorDocPage page(*f.model, f.model->shown(), {}, nullptr, {}, listed);
    page.resize(700, 500);
    page.show();
    auto* card = page.findChild<VelmorDecisionForYou*>();
    ASSERT_TRUE(card);
    QStringList words;
    for (QLabel* l : card->findChildren<QLabel*>()) words << l->text();
    EXPECT_TRUE(words.contains("For you"));
    EXPECT_TRUE(words.contains("Tools"));
    // Above the record.
    EXPECT_LT(card->mapTo(&page, QPoint(0, card->height())).y(),
              page.documentView()->mapTo(&page, QPoint(0, 0)).y() + 1);

    // The same list is supplied, but no decision has this path, so the page gets no summary block.
    f.model->open(VelmorDocRef{std::nullopt, "reports/0001-plan.md"});
    VelmorDocPage report(*f.model, f.model->shown(), {}, nullptr, {}, listed);
    EXPECT_FALSE(report.findChild<VelmorDecisionForYou*>());
}

}  // namespace
}  // namespace velmor
