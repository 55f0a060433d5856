// The select-text layer: the AI's Markdown as styled text (headings, list items, quotes, code,
// tables, inline styles), the header that says how to copy, "Copy all" and "Close", and the
// read-only view's keys, menu and plain-text copies.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chatview/VelmorReadOnlyTextView.h"
#include "Velmor/chatview/VelmorSelectTextLayer.h"
#include "Velmor/chatview/VelmorSelectTextStyle.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInkLink.h"

namespace velmor {
namespace {

namespace S = VelmorSelectTextStyle;

struct Styled {
    QTextDocument doc;
    explicit Styled(const std::string& text, bool formatted = true) { S::attributed(doc, text, formatted); }
    QTextBlock block(int n) const { return doc.findBlockByNumber(n); }
    // The characters' format in block `n` at its `at`th character.
    QTextCharFormat at(int n, int at) const {
        QTextCursor c(block(n));
        c.setPosition(block(n).position() + at + 1);
        return c.charFormat();
    }
    // Where the block's first line starts and where its wrapped lines start.
    std::pair<double, double> indents(int n) const {
        const QTextBlockFormat f = block(n).blockFormat();
        return {f.leftMargin() + f.textIndent(), f.leftMargin()};
    }
};

TEST(SelectTextStyle, HeadingsBySizeAndWeight) {
    struct Case {
        const char* markdown;
        double points;
        int weight;
    } cases[] = {
        {"# One", 15, QFont::Bold},
        {"## Two", 15, QFont::Bold},
        {"### Three", 14, QFont::DemiBold},
        {"#### Four", 13.5, QFont::DemiBold},
        {"##### Five", 13.5, QFont::DemiBold},
    };
    for (const auto& c : cases) {
        Styled s(c.markdown);
        const QFont f = s.at(0, 0).font();
        EXPECT_EQ(f.pixelSize(), systemFont(c.points).pixelSize()) << c.markdown;
        EXPECT_EQ(f.weight(), c.weight) << c.markdown;
        EXPECT_EQ(s.at(0, 0).foreground().color(), S::kHeading) << c.markdown;
        EXPECT_EQ(s.doc.toPlainText().toStdString().find('#'), std::string::npos) << c.markdown;
    }
}

TEST(SelectTextStyle, ListItemsQuotesAndTheirIndents) {
    Styled s("- top\n  - inner\n    - deeper\n2. second\n\n> said\n> > said twice\n>\n> - quoted item");
    // The marker and a tab, then the words; "•" turns "◦" on odd depths, numbers stay.
    EXPECT_EQ(s.block(0).text(), QStringLiteral("\u2022\ttop"));
    EXPECT_EQ(s.block(1).text(), QStringLiteral("\u25E6\tinner"));
    EXPECT_EQ(s.block(2).text(), QStringLiteral("\u2022\tdeeper"));
    EXPECT_EQ(s.block(3).text(), QStringLiteral("2.\tsecond"));
    EXPECT_EQ(s.at(0, 0).foreground().color(), S::kMarker);
    EXPECT_EQ(s.at(0, 2).foreground().color(), S::kBody);
    EXPECT_EQ(s.indents(0), (std::pair<double, double>{0, 18}));
    EXPECT_EQ(s.indents(1), (std::pair<double, double>{18, 36}));
    // The words start 18 past where the marker stands (tab stops count from the line's start).
    EXPECT_EQ(s.block(1).blockFormat().tabPositions().value(0).position, 18);
    EXPECT_EQ(s.block(1).blockFormat().bottomMargin(), 2);
    // A quote indents 14, a quote in a quote 28, an item in a quote 14 + depth × 18.
    int said = -1, twice = -1, item = -1;
    for (int i = 0; i < s.doc.blockCount(); ++i) {
        if (s.block(i).text() == "said") said = i;
        if (s.block(i).text() == "said twice") twice = i;
        if (s.block(i).text() == QStringLiteral("\u2022\tquoted item")) item = i;
    }
    ASSERT_GE(said, 0);
    ASSERT_GE(twice, 0);
    ASSERT_GE(item, 0);
    EXPECT_EQ(s.indents(said).first, 14);
    EXPECT_EQ(s.indents(twice).first, 28);
    EXPECT_EQ(s.indents(item), (std::pair<double, double>{14, 32}));
}

// Code reads in even columns: the font's narrowest and widest letters take the same room on
// screen. Fontconfig's own flag is not asked: it leaves some monospace families unmarked.
bool evenColumns(const QFont& font) {
    const QFontMetricsF m(font);
    return m.horizontalAdvance(QLatin1Char('i')) == m.horizontalAdvance(QLatin1Char('W'));
}

TEST(SelectTextStyle, CodeTablesInlineRunsAndTheLastLineFeed) {
    Styled code("Some text\n\n```sh\nls -la\n```");
    // The code as written, the language left out, and no empty paragraph after it.
    EXPECT_EQ(code.doc.toPlainText(), QStringLiteral("Some text\nls -la"));
    EXPECT_TRUE(evenColumns(code.at(1, 0).font()));
    EXPECT_FALSE(evenColumns(code.at(0, 0).font()));  // the prose around it does not
    EXPECT_EQ(code.at(1, 0).background().color().alpha(), qRound(0.03 * 255));

    Styled rule("Above\n\n---");
    EXPECT_EQ(rule.doc.toPlainText(), QStringLiteral("Above\n"));  // the rule's own line feed goes

    Styled table("| a | b |\n|---|---|\n| 1 | 2 |");
    EXPECT_EQ(table.block(0).text(), QStringLiteral("a\tb"));
    EXPECT_EQ(table.block(1).text(), QStringLiteral("1\t2"));
    EXPECT_EQ(table.at(0, 0).font().weight(), QFont::DemiBold);
    EXPECT_EQ(table.at(0, 0).foreground().color(), S::kHeading);
    EXPECT_EQ(table.at(1, 0).foreground().color(), S::kBody);
    const auto stops = table.block(0).blockFormat().tabPositions();
    ASSERT_EQ(stops.size(), 12);
    EXPECT_EQ(stops.front().position, 150);
    EXPECT_EQ(stops.back().position, 1800);
    // Past the twelfth stop the default interval goes on.
    EXPECT_EQ(table.doc.defaultTextOption().tabStopDistance(), 150);

    Styled inline_("plain **strong** *soft* `code` ~~gone~~ [site](https://example.org)");
    const QString words = inline_.block(0).text();
    auto fmt = [&](const QString& piece) { return inline_.at(0, int(words.indexOf(piece))); };
    EXPECT_EQ(fmt("strong").font().weight(), QFont::Bold);
    EXPECT_TRUE(fmt("soft").font().italic());
    EXPECT_EQ(fmt("code").foreground().color(), S::kCodeInk);
    EXPECT_TRUE(evenColumns(fmt("code").font()));
    EXPECT_FALSE(evenColumns(fmt("plain").font()));
    EXPECT_TRUE(fmt("gone").fontStrikeOut());
    EXPECT_EQ(fmt("site").foreground().color(), S::kLinkInk);
    EXPECT_FALSE(fmt("site").isAnchor());  // coloured, never clickable
    EXPECT_EQ(words, QStringLiteral("plain strong soft code gone site"));
}

TEST(SelectTextStyle, APersonsMessageStaysAsTyped) {
    Styled s("# not a heading — **as typed**", false);
    EXPECT_EQ(s.doc.toPlainText(), QStringLiteral("# not a heading — **as typed**"));
    EXPECT_EQ(s.at(0, 0).font().pixelSize(), systemFont(13.5).pixelSize());
}

class SelectLayer : public ::testing::Test {
protected:
    VelmorChatFocus focus;
    VelmorSelectText model{&focus};
    std::vector<std::string> copied;
    QWidget host;
    VelmorSelectTextLayer* layer = nullptr;

    void SetUp() override {
        host.resize(700, 500);
        layer = new VelmorSelectTextLayer(
            model, [this](const std::string& t) { copied.push_back(t); }, &host);
        host.show();
    }
    VelmorInkLink* link(const QString& title) {
        for (auto* l : layer->findChildren<VelmorInkLink*>())
            if (l->text() == title) return l;
        return nullptr;
    }
};

TEST_F(SelectLayer, HeaderCopyAllAndCloseHandTheKeysBack) {
    model.show({"m-1", "Words **still** coming", true, true});
    ASSERT_TRUE(layer->isVisible());
    EXPECT_EQ(layer->hint()->text().toStdString(), VelmorSelectTextLayer::kPartial);
    EXPECT_EQ(layer->text()->toPlainText(), QStringLiteral("Words still coming"));
    ASSERT_TRUE(link("Copy all"));
    ASSERT_TRUE(link("Close"));
    EXPECT_FALSE(link("Done"));

    link("Copy all")->click();
    EXPECT_EQ(copied, std::vector<std::string>{"Words **still** coming"});  // the stored words

    const int before = focus.request();
    link("Close")->click();
    EXPECT_FALSE(model.shown());
    EXPECT_FALSE(layer->isVisible());
    EXPECT_EQ(focus.request(), before + 1);
    // Closing again with nothing shown moves nothing.
    model.close(true);
    EXPECT_EQ(focus.request(), before + 1);

    model.show({"m-2", "Done now", true, false});
    EXPECT_EQ(layer->hint()->text().toStdString(), VelmorSelectTextLayer::kFinished);
    QTest::keyClick(layer->text(), Qt::Key_Escape);
    EXPECT_FALSE(model.shown());
    EXPECT_EQ(focus.request(), before + 2);
    // A close that is not the person's (another page) does not take the keys.
    model.show({"m-3", "x", false, false});
    model.close();
    EXPECT_EQ(focus.request(), before + 2);
}

TEST_F(SelectLayer, KeysAndMenuCopyPlainTextOnly) {
    model.show({"m-1", "A **bold** line", true, false});
    VelmorReadOnlyTextView* view = layer->text();
    view->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Ctrl+Shift+C and the like are not the layer's.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(view->textCursor().hasSelection());
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(view->textCursor().hasSelection());
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("A bold line"));
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());

    std::unique_ptr<QMenu> menu(view->makeMenu());
    QStringList titles;
    for (QAction* a : menu->actions()) titles << a->text() + (a->shortcut().isEmpty() ? "" : " (key)");
    EXPECT_EQ(titles, (QStringList{"Copy", "Select All"}));
    QApplication::clipboard()->clear();
    menu->actions().first()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("A bold line"));
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());
}

TEST_F(SelectLayer, AnotherMessageGetsAFreshViewAndTheShownWordsStay) {
    model.show({"m-1", "first words", false, true});
    VelmorReadOnlyTextView* first = layer->text();
    first->selectAll();
    // The reply going on does not change what the layer shows.
    EXPECT_EQ(layer->text()->toPlainText(), QStringLiteral("first words"));
    model.show({"m-2", "other words", false, false});
    EXPECT_NE(layer->text(), first);
    EXPECT_EQ(layer->text()->toPlainText(), QStringLiteral("other words"));
    EXPECT_FALSE(layer->text()->textCursor().hasSelection());
}

}  // namespace
}  // namespace velmor
