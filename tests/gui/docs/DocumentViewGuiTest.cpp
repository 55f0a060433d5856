#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>
#include <cstdlib>
#include <set>

#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/docsview/VelmorBlockView.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/docsview/VelmorTableView.h"
#include "Velmor/docsview/VelmorTextView.h"
#include "Velmor/ui/VelmorFonts.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

VelmorBlock blockOf(const std::string& text) {
    return VelmorMarkdown::parse(text).blocks.at(0);
}

TEST(DocumentViewGui, GapsBetweenBlocks) {
    struct Case {
        const char* before;
        const char* after;
        bool compact;
        int gap;
    };
    const Case cases[] = {
        {"# h", "text", false, 20}, {"## h", "text", false, 20}, {"### h", "text", false, 14},
        {"# h", "text", true, 12},  {"text", "# h", false, 6},   {"- a", "- b", false, 2},
        {"- a", "# h", true, 6},    {"text", "- a", false, 10},  {"---", "text", false, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorDocumentView::gap(blockOf(c.before), blockOf(c.after), c.compact), c.gap)
            << c.before << " after " << c.after;
    }
}

TEST(DocumentViewGui, OutsideTextIsNeverMarkupAndLinksOnlyReport) {
    const VelmorDoc doc = VelmorMarkdown::parse(
        "---\nkind: <b>decision</b>\n---\n# <img src=\"https://x.test/a.png\">\n\n"
        "Body <a href=\"https://evil.test\">click</a> and [a link](https://example.com).\n\n> quoted *em*");
    VelmorDocumentView view(doc, {});
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(view.metaLabel());
    EXPECT_EQ(view.metaLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.metaLabel()->text(), "<b>decision</b>");
    EXPECT_EQ(view.blockView(0)->plainText(), "<img src=\"https://x.test/a.png\">");
    EXPECT_EQ(view.blockView(1)->plainText(), "Body <a href=\"https://evil.test\">click</a> and a link.");
    for (QLabel* label : view.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // A click on the link reports it and opens nothing.
    QSignalSpy clicked(&view, &VelmorDocumentView::linkActivated);
    auto* text = view.blockView(1)->findChild<VelmorTextView*>();
    ASSERT_TRUE(text);
    QTextDocument* d = text->document();
    const int at = d->toPlainText().indexOf("a link");
    QTextCursor cursor(d);
    cursor.setPosition(at + 2);
    const QRect r = text->cursorRect(cursor);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), "https://example.com");
    // The raw anchor in the text is plain characters, not a link.
    const int raw = d->toPlainText().indexOf("click");
    cursor.setPosition(raw + 1);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->cursorRect(cursor).center());
    EXPECT_EQ(clicked.count(), 1);
}

// Over words with nothing selected, the menu of what holds the text (a message row's Copy and
// Select text) must still be reachable.
TEST(DocumentViewGui, ARightClickWithoutASelectionReachesTheHoldersMenu) {
    struct Holder : QWidget {
        int menus = 0;
        void contextMenuEvent(QContextMenuEvent* e) override {
            ++menus;
            e->accept();
        }
    } holder;
    const VelmorDoc doc = VelmorMarkdown::parse("Some words to right-click on.");
    auto* view = new VelmorDocumentView(doc, {}, &holder);
    holder.resize(600, 200);
    view->resize(600, 200);
    holder.show();
    auto* text = view->blockView(0)->findChild<VelmorTextView*>();
    ASSERT_TRUE(text);
    ASSERT_FALSE(text->textCursor().hasSelection());
    QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(5, 5),
                            text->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(text->viewport(), &press);
    EXPECT_EQ(holder.menus, 1);
}

// A document of thousands of nested quotes builds a view of bounded size: deep levels are drawn
// flat inside the last barred one, and none of their words is lost.
TEST(DocumentViewGui, DeeplyNestedQuotesBuildABoundedView) {
    const VelmorDoc deep = VelmorMarkdown::parse(std::string(50000, '>') + " innermost words\n");
    ASSERT_EQ(deep.blocks.size(), 1u);
    // The parser keeps 32 levels and reads the rest as text; the view draws fewer still.
    VelmorDocumentView view(deep, {});
    EXPECT_LT(view.findChildren<QWidget*>().size(), 60);
    EXPECT_TRUE(view.blockView(deep.blocks[0].id)->plainText().endsWith("> innermost words"));

    // Every level with words of its own, in order.
    std::string stair;
    QStringList lines;
    for (int level = 1; level <= 30; ++level) {
        std::string prefix;
        for (int i = 0; i < level; ++i) prefix += "> ";
        stair += prefix + "line " + std::to_string(level) + "\n" + prefix + "\n";
        lines << QString("line %1").arg(level);
    }
    const VelmorDoc steps = VelmorMarkdown::parse(stair);
    ASSERT_EQ(steps.blocks.size(), 1u);
    VelmorDocumentView stepsView(steps, {});
    EXPECT_EQ(stepsView.blockView(steps.blocks[0].id)->plainText(), lines.join('\n'));
    // The levels are dimmed by their colours: no level draws itself offscreen again.
    EXPECT_TRUE(stepsView.findChildren<QGraphicsOpacityEffect*>().isEmpty());
    if (const char* dir = std::getenv("VELMOR_DOCS_PNG_DIR")) {
        stepsView.resize(700, 900);
        stepsView.grab().save(QString(dir) + "/nested-quotes.png");
    }
}

// Each quote draws what it holds at 0.85 of the level around it, bar and words alike, the words of
// nested quotes dimmer by level.
TEST(DocumentViewGui, QuotesDimWhatTheyHoldByLevel) {
    const VelmorDoc doc = VelmorMarkdown::parse(
        "# Plan\n\nOpen words with `code` and [a link](reports/a.md).\n\n"
        "> first level, with `code` and [a link](reports/b.md)\n>\n"
        "> > second level words\n> >\n> > > third level words\n>\n"
        "> | a | b |\n> |---|---|\n> | one | two |\n>\n> ```\n> quoted code\n> ```\n\n"
        "- an item\n  - a nested item\n\n| Name | Count |\n|:--|--:|\n| alpha | 1 |\n\n"
        "```sh\necho hello\n```\n\n---\n\nClosing words.");
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0x14, 0x1B));
    page.setPalette(palette);
    auto* view = new VelmorDocumentView(doc, {}, &page);
    view->setGeometry(10, 10, 680, 700);
    page.resize(700, 720);
    page.show();
    QApplication::processEvents();
    if (const char* dir = std::getenv("VELMOR_DOCS_PNG_DIR"))
        page.grab().save(QString(dir) + "/quotes-look.png");

    // The brightest red within each text, the document drawn on black: full strokes show the opacity.
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    view->render(&image);
    const auto brightest = [&](VelmorTextView* text) {
        const QRect area = QRect(text->mapTo(view, QPoint()), text->size()) & image.rect();
        int most = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                most = std::max(most, image.pixelColor(x, y).red());
        return most;
    };
    const auto textOf = [&](const QString& words) -> VelmorTextView* {
        for (VelmorTextView* text : view->findChildren<VelmorTextView*>())
            if (text->plainText().startsWith(words)) return text;
        return nullptr;
    };
    const VelmorTextView* none = nullptr;
    ASSERT_NE(textOf("Closing"), none);
    ASSERT_NE(textOf("second level"), none);
    ASSERT_NE(textOf("third level"), none);
    const double open = brightest(textOf("Closing"));
    EXPECT_NEAR(brightest(textOf("second level")) / open, 0.85 * 0.85, 0.05);
    EXPECT_NEAR(brightest(textOf("third level")) / open, 0.85 * 0.85 * 0.85, 0.05);
}

// Documents any file in the folder may hold build a bounded view at once: a batch of blocks, each
// text cut to its bound, lists indented only so far.
TEST(DocumentViewGui, HostileDocumentsBuildABoundedView) {
    std::string items, quoted, stair, paragraphs;
    for (int i = 0; i < 100000; ++i) items += "- item " + std::to_string(i) + "\n";
    for (int i = 0; i < 100000; ++i) quoted += "> > - item " + std::to_string(i) + "\n";
    for (int i = 0; i < 1000; ++i) stair += std::string(2 * static_cast<std::size_t>(i), ' ') + "- deeper\n";
    for (int i = 0; i < 40; ++i) {
        for (int w = 0; w < 4000; ++w) paragraphs += "words ";
        paragraphs += "\n\n";
    }
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"a megabyte word", std::string(1 << 20, 'w')},
        {"a hundred thousand items", items},
        {"a list a thousand levels deep", stair},
        {"long paragraphs", paragraphs},
        {"fifty thousand nested quotes", std::string(50000, '>') + " innermost words"},
        {"a quote of a hundred thousand items", quoted},
    };
    for (const Case& c : cases) {
        const VelmorDoc doc = VelmorMarkdown::parse(c.text);
        VelmorDocumentView view(doc, {});
        const QList<VelmorTextView*> texts = view.findChildren<VelmorTextView*>();
        EXPECT_LE(texts.size(), static_cast<qsizetype>(VelmorDocumentView::kBatchBlocks)) << c.what;
        EXPECT_LE(view.findChildren<QWidget*>().size(),
                  12 * static_cast<qsizetype>(VelmorDocumentView::kBatchBlocks))
            << c.what;
        qsizetype chars = 0;
        for (VelmorTextView* text : texts) chars += text->plainText().size();
        EXPECT_LE(chars, static_cast<qsizetype>(VelmorDocumentView::kBatchChars) + VelmorTextView::kMostChars)
            << c.what;
        EXPECT_LE(view.minimumSizeHint().width(), 400) << c.what;
        if (const char* dir = std::getenv("VELMOR_DOCS_PNG_DIR")) {
            view.resize(700, 900);
            view.show();
            QApplication::processEvents();
            view.grab(QRect(0, 0, 700, 1200))
                .save(QString(dir) + "/hostile-" + QString(c.what).replace(' ', '-') + ".png");
        }
    }

    // The word past the bound is cut, and a sentence under it says so.
    const VelmorDoc word = VelmorMarkdown::parse(std::string(1 << 20, 'w'));
    VelmorDocumentView view(word, {});
    ASSERT_EQ(view.findChildren<VelmorTextView*>().size(), 1);
    EXPECT_EQ(view.findChild<VelmorTextView*>()->plainText().size(), VelmorTextView::kMostChars);
    auto* cut = view.findChild<QLabel*>("textCut");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text().toStdString(),
              "This text is too long to show whole here, so Velmor shows its first 50,000 of its 1,048,576 "
              "characters.");
    EXPECT_EQ(cut->textFormat(), Qt::PlainText);

    // A quote holding more than its room shows its beginning and says so, once, under it.
    const VelmorDoc quote = VelmorMarkdown::parse(quoted);
    ASSERT_EQ(quote.blocks.size(), 1u);
    VelmorDocumentView quoteView(quote, {});
    const QList<QLabel*> said = quoteView.findChildren<QLabel*>("quoteCut");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said.front()->text(),
              "This quote is too long to show whole here, so Velmor shows its beginning.");
    EXPECT_TRUE(quoteView.blockView(quote.blocks[0].id)->plainText().startsWith("item 0\nitem 1\n"));
    // A quote within its room is drawn whole, unsaid.
    const VelmorDoc small = VelmorMarkdown::parse("> - one\n> - two\n>\n> > three");
    VelmorDocumentView smallView(small, {});
    EXPECT_FALSE(smallView.findChild<QLabel*>("quoteCut"));
    EXPECT_EQ(smallView.blockView(small.blocks[0].id)->plainText(), "one\ntwo\nthree");
}

// The rest of a long document is built as it scrolls into view, or when a block of it is asked
// for, in document order.
TEST(DocumentViewGui, ALongDocumentBuildsTheRestAsItComesIntoView) {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "- item " + std::to_string(i) + "\n";
    const VelmorDoc doc = VelmorMarkdown::parse(text);
    ASSERT_EQ(doc.blocks.size(), 600u);
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto* view = new VelmorDocumentView(doc, {});
    scroll.setWidget(view);
    scroll.resize(700, 900);
    scroll.show();
    const std::size_t first = view->builtBlocks();
    EXPECT_LT(first, doc.blocks.size());
    // Held at the end as the page grows (its heights settle over a few layouts), twice: each time
    // the next batch comes.
    QScrollBar* bar = scroll.verticalScrollBar();
    const auto atTheEnd = [bar] {
        bar->setValue(bar->maximum());
        return true;
    };
    for (int round = 0; round < 2; ++round) {
        const std::size_t before = view->builtBlocks();
        VELMOR_WAIT_TRUE(atTheEnd() && view->builtBlocks() > before, 5000);
    }
    // Asked for by id, the last block is built with every one before it, each below the last.
    VelmorBlockView* last = view->blockView(doc.blocks.back().id);
    ASSERT_TRUE(last);
    EXPECT_EQ(view->builtBlocks(), doc.blocks.size());
    EXPECT_EQ(last->plainText(), "item 599");
    VELMOR_WAIT_TRUE(view->blockWidget(doc.blocks.back().id)->y() > 0, 5000);
    int y = -1;
    for (const VelmorBlock& block : doc.blocks) {
        QWidget* frame = view->blockWidget(block.id);
        ASSERT_TRUE(frame);
        ASSERT_GT(frame->y(), y) << "block " << block.id;
        y = frame->y();
    }
    EXPECT_FALSE(view->blockView(doc.blocks.back().id + 1));
}

// A table any file in the folder may hold builds a bounded view: its first columns and rows, and
// one sentence under it that says it was cut. A table within the bounds is drawn whole, unsaid.
TEST(DocumentViewGui, HostileTablesBuildABoundedView) {
    auto table = [](int columns, int rows) {
        std::string header = "|", sep = "|", row = "|";
        for (int c = 0; c < columns; ++c) {
            header += " h" + std::to_string(c) + " |";
            sep += "---|";
            row += " c" + std::to_string(c) + " |";
        }
        std::string out = header + "\n" + sep + "\n";
        for (int r = 0; r < rows; ++r) out += row + "\n";
        return out;
    };
    using T = VelmorTableView;
    struct Case {
        const char* what;
        int columns, rows;
        std::size_t shownColumns, shownRows;
        const char* said;
    } cases[] = {
        {"ten thousand columns", 10000, 1, T::kMostColumns, 1,
         "This table is too big to show whole here, so Velmor shows the first 20 of its 10,000 columns."},
        {"fifty thousand rows", 3, 50000, 3, T::kMostCells / 3 - 1,
         "This table is too big to show whole here, so Velmor shows the first 65 of its 50,000 rows."},
        {"both", 500, 500, T::kMostColumns, T::kMostCells / T::kMostColumns - 1,
         "This table is too big to show whole here, so Velmor shows the first 20 of its 500 columns and the "
         "first 9 of its 500 rows."},
        {"within the bounds", 20, 9, 20, 9, nullptr},
    };
    for (const Case& c : cases) {
        const VelmorDoc doc = VelmorMarkdown::parse(table(c.columns, c.rows));
        ASSERT_EQ(doc.blocks.size(), 1u) << c.what;
        VelmorDocumentView view(doc, {});
        auto* tableView = view.blockView(0)->findChild<VelmorTableView*>();
        ASSERT_TRUE(tableView) << c.what;
        EXPECT_EQ(tableView->widths().size(), c.shownColumns) << c.what;
        EXPECT_EQ(tableView->cells().size(), c.shownColumns * (c.shownRows + 1)) << c.what;
        EXPECT_LE(view.findChildren<VelmorTextView*>().size(), static_cast<qsizetype>(T::kMostCells))
            << c.what;
        auto* cut = view.blockView(0)->findChild<QLabel*>("tableCut");
        if (!c.said) {
            EXPECT_FALSE(cut) << c.what;
            continue;
        }
        ASSERT_TRUE(cut) << c.what;
        EXPECT_EQ(cut->text().toStdString(), c.said) << c.what;
        EXPECT_EQ(cut->textFormat(), Qt::PlainText) << c.what;
        if (const char* dir = std::getenv("VELMOR_DOCS_PNG_DIR")) {
            view.resize(700, 500);
            view.grab().save(QString(dir) + "/table-cut-" + QString::number(c.columns) + ".png");
        }
    }

    // Many tables, each within the bounds, share one bound; those past it say so.
    std::string many;
    for (int i = 0; i < 100; ++i) many += table(20, 9) + "\n";
    const VelmorDoc doc = VelmorMarkdown::parse(many);
    ASSERT_EQ(doc.blocks.size(), 100u);
    VelmorDocumentView view(doc, {});
    EXPECT_LE(view.findChildren<VelmorTextView*>().size(), static_cast<qsizetype>(T::kMostCells));
    EXPECT_FALSE(view.blockView(doc.blocks.front().id)->findChild<QLabel*>("tableCut"));
    auto* last = view.blockView(doc.blocks.back().id);
    EXPECT_FALSE(last->findChild<VelmorTableView*>());
    ASSERT_TRUE(last->findChild<QLabel*>("tableCut"));
    EXPECT_EQ(
        last->findChild<QLabel*>("tableCut")->text().toStdString(),
        "This table is not shown: the tables above it are already as much as Velmor shows of one document.");
}

TEST(DocumentViewGui, HighlightLightsOneBlock) {
    const VelmorDoc doc = VelmorMarkdown::parse("one\n\ntwo\n\nthree");
    VelmorDocumentView view(doc, {});
    view.resize(400, 300);
    view.show();
    view.setHighlight(1);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    view.render(&image);
    const auto litAt = [&](QWidget* block) {
        const QPoint p = block->mapTo(&view, QPoint(2, block->height() / 2));
        const QColor c = image.pixelColor(p);
        return c.red() > 20 && c.red() > c.blue() + 10;
    };
    EXPECT_FALSE(litAt(view.blockWidget(0)));
    EXPECT_TRUE(litAt(view.blockWidget(1)));
    EXPECT_FALSE(litAt(view.blockWidget(2)));
}

TEST(DocumentViewGui, ListMarkersByDepthAndWidth) {
    const VelmorDoc doc = VelmorMarkdown::parse("- a\n  - b\n    - c\n\n9. nine\n10. ten");
    VelmorDocumentView view(doc, {});
    view.resize(400, 300);
    view.show();
    const auto marker = [&](int id) { return view.blockView(id)->findChild<QLabel*>("marker"); };
    EXPECT_EQ(marker(0)->text(), QString::fromUtf8("\u2022"));
    EXPECT_EQ(marker(1)->text(), QString::fromUtf8("\u25E6"));
    EXPECT_EQ(marker(2)->text(), QString::fromUtf8("\u2022"));
    EXPECT_GE(marker(3)->width(), 12);
    EXPECT_GE(marker(4)->width(), 24);
    // Deeper items start further right, 18 per level.
    EXPECT_EQ(marker(1)->mapTo(&view, QPoint()).x() - marker(0)->mapTo(&view, QPoint()).x(), 18);
    // Markers are never selectable.
    EXPECT_EQ(marker(0)->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST(DocumentViewGui, TableColumnWidths) {
    const QFont regular = systemFont(12.5);
    const QFont semibold = systemFont(12.5, QFont::DemiBold);
    const std::string longCell(120, 'w');
    const VelmorDoc doc = VelmorMarkdown::parse(
        "| n | Header wins | `code` | long |\n|---|:-:|--:|\n| 1 | x | y | " + longCell + " |");
    const auto& table = *doc.blocks.at(0).as<VelmorBlock::Table>();
    const std::vector<int> widths = VelmorTableView::columnWidths(table);
    ASSERT_EQ(widths.size(), 4u);
    EXPECT_EQ(widths[0], 48);
    EXPECT_EQ(widths[1],
              static_cast<int>(std::ceil(QFontMetricsF(semibold).horizontalAdvance("Header wins"))) + 18);
    EXPECT_EQ(
        widths[2],
        std::max(48,
                 static_cast<int>(std::ceil(QFontMetricsF(semibold).horizontalAdvance("code") * 1.15)) + 18));
    EXPECT_EQ(widths[3], 300);

    VelmorTableView view(table, true);
    // Every row cell sits 8 in from its column and is 16 narrower; the long cell wraps.
    const auto& cells = view.cells();
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[7]->width(), 284);
    EXPECT_GT(cells[7]->height(), 2 * QFontMetricsF(regular).height());
    // The row is as tall as its tallest cell; the others keep to the top.
    EXPECT_EQ(cells[4]->y(), cells[7]->y());
    EXPECT_EQ(view.width(), 48 + widths[1] + widths[2] + 300 + 3 + 2);
    // Alignment: the centred column centres, the missing entry (fourth) leads.
    EXPECT_TRUE(cells[5]->document()->firstBlock().blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(cells[6]->document()->firstBlock().blockFormat().alignment() & Qt::AlignRight);
    EXPECT_TRUE(cells[7]->document()->firstBlock().blockFormat().alignment() & Qt::AlignLeft);
}

// Texts draw their words only: the page shows through every text view, table cells and code
// included, whatever colour the palette gives text fields.
TEST(DocumentViewGui, TextViewsAreSeeThrough) {
    const VelmorDoc doc = VelmorMarkdown::parse(
        "# Plan\n\nA short paragraph.\n\n- an item\n\n| a | b |\n|---|---|\n| one | two |\n\n"
        "```\nls\n```\n\n> quoted words");
    const QColor page(0x12, 0x14, 0x1B);
    QPalette palette;
    palette.setColor(QPalette::Window, page);
    palette.setColor(QPalette::Base, Qt::red);
    QImage image(680, 500, QImage::Format_ARGB32);
    image.fill(page);
    VelmorDocumentView view(doc, {});
    view.setPalette(palette);
    view.resize(image.size());
    view.show();
    QApplication::processEvents();
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto texts = view.findChildren<VelmorTextView*>();
    ASSERT_GE(texts.size(), 8);
    for (VelmorTextView* text : texts) {
        // The text view's last column and bottom row hold no glyph.
        const QRect area(text->mapTo(&view, QPoint()), text->size());
        ASSERT_TRUE(image.rect().contains(area)) << text->plainText().toStdString();
        for (const QPoint at :
             {area.topRight(), area.bottomRight(), QPoint(area.center().x(), area.bottom())}) {
            const QColor seen = image.pixelColor(at);
            EXPECT_LT(seen.red(), 0x40)
                << text->plainText().toStdString() << " at " << at.x() << "," << at.y();
        }
    }
}

TEST(DocumentViewGui, WideTablesAndCodeScrollSideways) {
    std::string header = "|";
    std::string sep = "|";
    for (int i = 0; i < 30; ++i) {
        header += " column" + std::to_string(i) + " |";
        sep += "---|";
    }
    const VelmorDoc doc =
        VelmorMarkdown::parse(header + "\n" + sep + "\n\n```\n" + std::string(400, 'x') + "\n```\n");
    VelmorDocumentView view(doc, {});
    view.resize(500, 400);
    view.show();
    QApplication::processEvents();
    auto* table = view.blockView(0)->findChild<QAbstractScrollArea*>("tableScroll");
    auto* code = view.blockView(1)->findChild<QAbstractScrollArea*>("codeScroll");
    ASSERT_TRUE(table && code);
    EXPECT_LE(table->width(), 500);
    EXPECT_GT(table->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(code->horizontalScrollBar()->maximum(), 0);
    // The code line does not wrap: one line tall.
    auto* codeText = view.blockView(1)->findChild<VelmorTextView*>();
    EXPECT_EQ(codeText->document()->lineCount(), 1);
}

TEST(DocumentViewGui, FreshParagraphsFadeOnce) {
    std::set<std::string> seen;
    VelmorDocumentView::Options options;
    options.compact = true;
    options.selectable = false;
    options.fresh = "0123456789abcdef0123456789abcdef0123";
    options.isNew = [&seen](const std::string& key) { return seen.insert(key).second; };
    const VelmorDoc first = VelmorMarkdown::parse("one\n\ntwo", {}, true);
    VelmorDocumentView a(first, options);
    EXPECT_TRUE(a.blockView(0)->findChild<VelmorTextView*>()->graphicsEffect());
    EXPECT_EQ(seen.count("0123456789abcdef0123456789abcdef0123-1"), 1u);
    const VelmorDoc grown = VelmorMarkdown::parse("one\n\ntwo more\n\nthree", {}, true);
    VelmorDocumentView b(grown, options);
    EXPECT_FALSE(b.blockView(0)->findChild<VelmorTextView*>()->graphicsEffect());
    EXPECT_FALSE(b.blockView(1)->findChild<VelmorTextView*>()->graphicsEffect());
    EXPECT_TRUE(b.blockView(2)->findChild<VelmorTextView*>()->graphicsEffect());
    // Not selectable: no text can be selected.
    EXPECT_FALSE(b.blockView(0)->findChild<VelmorTextView*>()->textInteractionFlags() &
                 Qt::TextSelectableByMouse);
}

}  // namespace
}  // namespace velmor
