// The thread's column of rows, most of them heights only: rows found by their place whether made
// or not, made rows among the column's children in the rows' order, and, in the thread, no widget
// for a far row, a reader's place kept when rows above the view that are not made change, and a
// row parked far from the view coming back as it was left.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "Velmor/chatview/VelmorThreadColumn.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "tests/gui/chat/ChatViewsFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Column = VelmorThreadColumn;

QWidget* fixed(int height) {
    auto* w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

TEST(ThreadColumn, RowsAreFoundByTheirPlaceMadeOrNot) {
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* column = new Column;
    area.setWidget(column);
    area.resize(300, 60);
    area.show();
    // A row that takes no height lies between a and b.
    column->setRows({{"a", nullptr, 30}, {"none", nullptr, 0}, {"b", nullptr, 50}, {"c", nullptr, 20}});
    ASSERT_EQ(column->contentHeight(), 100);
    const struct {
        int y;
        std::size_t row;
        int top;
    } at[] = {{-5, 0, 0}, {0, 0, 0}, {29, 0, 0}, {30, 2, 30}, {79, 2, 30}, {80, 3, 80}, {99, 3, 80}};
    for (const auto& c : at) EXPECT_EQ(column->rowAt(c.y), std::pair(c.row, c.top)) << c.y;
    EXPECT_EQ(column->rowAt(100).first, Column::npos);
    const struct {
        int top, bottom;
        std::size_t first, last;
    } bands[] = {{0, 29, 0, 1}, {30, 30, 2, 3}, {25, 85, 0, 4}, {-50, -1, 0, 0}, {100, 200, 4, 4}};
    for (const auto& c : bands)
        EXPECT_EQ(column->rowsIn(c.top, c.bottom), std::pair(c.first, c.last)) << c.top << "-" << c.bottom;

    // Made, b takes its own height and pushes c down; let go, its place keeps that height.
    QWidget* b = fixed(70);
    column->make(2, b);
    column->arrange();
    EXPECT_EQ(b->geometry(), QRect(0, 30, column->width(), 70));
    EXPECT_EQ(column->placeOf(3).top(), 100);
    EXPECT_EQ(column->rowAt(99), std::pair(std::size_t(2), 30));
    EXPECT_EQ(column->unmake(2), b);
    delete b;
    column->arrange();
    EXPECT_EQ(column->placeOf(3).top(), 100);
    EXPECT_EQ(column->contentHeight(), 120);
    EXPECT_TRUE(column->madeRows().empty());

    // Made in any order, the rows' widgets stand among the children in the rows' order; given
    // again in a new order, they follow it, at the bottom of the view now that they are short.
    QWidget* wc = fixed(10);
    QWidget* wa = fixed(10);
    QWidget* wb = fixed(10);
    column->make(3, wc);
    column->make(0, wa);
    column->make(2, wb);
    column->arrange();
    EXPECT_EQ(column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly), (QList<QWidget*>{wa, wb, wc}));
    column->setRows({{"c", nullptr, 0}, {"b", nullptr, 0}, {"a", nullptr, 0}});
    EXPECT_EQ(column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly), (QList<QWidget*>{wc, wb, wa}));
    EXPECT_EQ(wb->y(), wc->y() + 10);
    EXPECT_EQ(wa->y(), wc->y() + 20);
    EXPECT_EQ(wa->geometry().bottom() + 1, column->height());
}

std::string entryKey(const VelmorEntry& e) {
    return "entry:" + e.id + ":" + std::to_string(std::hash<std::string>{}(e.text));
}

class ThreadRows : public ChatViews {
protected:
    VelmorThreadView* view = nullptr;
    QScrollBar* bar = nullptr;

    void longDay(int n) {
        std::vector<VelmorEntry> lines;
        for (int i = 0; i < n; ++i)
            lines.push_back(test::line("m-" + std::to_string(i), i % 2 ? "velmor" : "user",
                                       "Line " + std::to_string(i) + " of a long day."));
        runner.days[today()] = lines;
        thread->reloadAll();
        settle();
        view = page->threadView();
        bar = view->verticalScrollBar();
        VELMOR_WAIT_TRUE(bar->maximum() > 0 && bar->value() == bar->maximum(), 5000);
    }
    QWidget* lineRow(int i) { return view->row(entryKey(runner.days[today()][i])); }
    // Scrolled to `value` with no row made or moved over a few turns.
    void scrollTo(int value) {
        bar->setValue(value);
        int still = 0;
        auto last = std::tuple(view->builtRows(), bar->value(), bar->maximum());
        VELMOR_WAIT_TRUE(
            [&] {
                QApplication::processEvents();
                const auto now = std::tuple(view->builtRows(), bar->value(), bar->maximum());
                still = now == last ? still + 1 : 0;
                last = now;
                return still >= 5;
            }(),
            10000);
    }
    int columnChildren() {
        return static_cast<int>(view->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
    }
    // The first made row whose bottom lies below the view's top, and its offset in the view.
    std::pair<QWidget*, int> topRow() {
        for (const auto& key : view->rowKeys())
            if (QWidget* w = view->row(key); w && w->isVisible() && w->geometry().bottom() >= bar->value())
                return {w, w->y() - bar->value()};
        return {nullptr, 0};
    }
};

// Only the rows in and near the view are widgets, wherever the reader is in a long day.
TEST_F(ThreadRows, AFarRowIsNoWidget) {
    longDay(1500);
    EXPECT_TRUE(lineRow(1499));
    EXPECT_FALSE(lineRow(0));
    EXPECT_FALSE(lineRow(700));
    const int few = columnChildren();
    EXPECT_LT(few, 100);
    const int screen = view->viewport()->height();
    for (int value = bar->maximum(); value > 0; value -= 3 * screen) {
        scrollTo(std::max(0, value - 3 * screen));
        EXPECT_LT(columnChildren(), 100) << "read at " << bar->value();
    }
    EXPECT_TRUE(lineRow(0));
    EXPECT_FALSE(lineRow(1499));
    EXPECT_FALSE(lineRow(700));
}

// A scrolled-up reader keeps the row at the top of their view where it was when rows far above
// it, never made, change their height, come or go.
TEST_F(ThreadRows, AChangeAboveTheViewToRowsNotMadeKeepsTheReadersPlace) {
    longDay(400);
    std::string longText;
    for (int w = 0; w < 400; ++w) longText += " word";
    const struct {
        const char* what;
        std::function<void(std::vector<VelmorEntry>&)> change;
    } cases[] = {
        {"a line rewritten much longer", [&](auto& lines) { lines[20].text = "Rewritten:" + longText; }},
        {"a line rewritten shorter", [&](auto& lines) { lines[20].text = "Short."; }},
        {"lines put in",
         [&](auto& lines) {
             for (int i = 0; i < 5; ++i)
                 lines.insert(lines.begin() + 30,
                              test::line("in-" + std::to_string(i), "user", "Put in" + longText));
         }},
        {"lines taken out", [&](auto& lines) { lines.erase(lines.begin() + 10, lines.begin() + 16); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scrollTo(bar->maximum() / 2);
        ASSERT_FALSE(view->following());
        const auto [top, offset] = topRow();
        ASSERT_TRUE(top);
        const int before = bar->maximum();
        c.change(runner.days[today()]);
        thread->reloadToday();
        scrollTo(bar->value());
        EXPECT_NE(bar->maximum(), before);  // the content above did change
        EXPECT_EQ(top->y() - bar->value(), offset);
        // The rows that changed stayed heights only.
        for (int i = 5; i < 40; ++i) EXPECT_FALSE(lineRow(i)) << i;
    }
}

// A row the reader changed (a long message unfolded) is hidden while far from the view and comes
// back as they left it; let go farther away, its place keeps the height it had.
TEST_F(ThreadRows, ARowParkedAndMadeAgainKeepsItsState) {
    std::string pasted;
    for (int i = 0; i < 60; ++i) pasted += "Pasted line " + std::to_string(i) + "\n";
    std::vector<VelmorEntry> lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back(test::line("m-" + std::to_string(i), "velmor", "Line " + std::to_string(i)));
    lines[150] = test::line("m-long", "user", pasted);
    runner.days[today()] = lines;
    thread->reloadAll();
    settle();
    view = page->threadView();
    bar = view->verticalScrollBar();
    VELMOR_WAIT_TRUE(bar->maximum() > 0, 5000);
    const std::string key = entryKey(runner.days[today()][150]);
    const int screen = view->viewport()->height();

    // Read up to the long message, and unfolded.
    for (int value = bar->maximum(); value >= 0 && !view->row(key); value -= screen / 2) scrollTo(value);
    QWidget* row = view->row(key);
    ASSERT_TRUE(row);
    scrollTo(row->y());
    auto* more = row->findChild<QToolButton*>(QStringLiteral("showAll"));
    ASSERT_TRUE(more);
    const int folded = row->height();
    more->click();
    scrollTo(row->y());
    ASSERT_EQ(more->text(), QStringLiteral("Show less"));
    const int open = row->height();
    ASSERT_GT(open, folded);
    const int below = row->y() + open;

    // Two and a half screens below it, it is hidden, still made; back, it shows unfolded at its place.
    scrollTo(row->y() + open + 5 * screen / 2);
    ASSERT_EQ(view->row(key), row);
    EXPECT_FALSE(row->isVisible());
    scrollTo(row->y());
    ASSERT_EQ(view->row(key), row);
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(more->text(), QStringLiteral("Show less"));
    EXPECT_EQ(row->height(), open);
    EXPECT_EQ(row->y() + row->height(), below);

    // Far away it is let go, and its place keeps the height it had.
    scrollTo(std::min(bar->maximum(), row->y() + open + 8 * screen));
    EXPECT_FALSE(view->row(key));
    auto* column = qobject_cast<VelmorThreadColumn*>(view->widget());
    ASSERT_TRUE(column);
    const std::size_t at = column->indexOf(key);
    ASSERT_NE(at, Column::npos);
    EXPECT_EQ(column->placeOf(at).height(), open);
    EXPECT_EQ(column->placeOf(at).bottom() + 1, below);
}

// A long pasted paragraph, folded, ends at its "Show all": the reply follows at its own spacing,
// folded, unfolded and folded again, with no band left from the row's estimated height.
TEST_F(ThreadRows, AFoldedLongParagraphEndsAtItsShowAll) {
    std::string pasted;
    while (pasted.size() < 4900) pasted += "A pasted paragraph that runs on and on without a break, ";
    runner.days[today()] = {test::line("m-ask", "velmor", "What went wrong?"),
                            test::line("m-long", "user", pasted),
                            test::line("m-reply", "velmor", "Thanks, I read it all.")};
    thread->reloadAll();
    settle();
    view = page->threadView();
    bar = view->verticalScrollBar();
    const std::string key = entryKey(runner.days[today()][1]);
    const std::string replyKey = entryKey(runner.days[today()][2]);
    VELMOR_WAIT_TRUE(view->row(key) && view->row(replyKey), 5000);
    scrollTo(bar->value());
    QWidget* row = view->row(key);
    QWidget* reply = view->row(replyKey);
    auto* more = row->findChild<QToolButton*>(QStringLiteral("showAll"));
    ASSERT_TRUE(more);
    auto* bubble = row->findChild<QWidget*>(QStringLiteral("bubble"));
    ASSERT_TRUE(bubble);
    // The reply's row brings its own spacing above its words.
    auto* replyWords = reply->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(replyWords);
    const int spacing = replyWords->y();
    auto check = [&](const char* what, const QString& link) {
        SCOPED_TRACE(what);
        scrollTo(bar->value());
        ASSERT_EQ(more->text(), link);
        const int linkBottom = more->mapTo(row, QPoint(0, more->height())).y();
        EXPECT_EQ(row->height(), linkBottom);
        EXPECT_EQ(reply->y() + spacing - (row->y() + linkBottom), spacing);
        // The bubble shows all its words: none cut at its bottom.
        auto* words = bubble->findChild<QLabel*>();
        ASSERT_TRUE(words);
        EXPECT_GE(words->height(), words->heightForWidth(words->width()));
        if (const char* folder = std::getenv("VELMOR_CHAT_SHOTS")) {
            QImage shot(view->size(), QImage::Format_ARGB32);
            shot.fill(Qt::black);
            view->render(&shot, {}, {}, QWidget::DrawChildren);
            shot.save(QString::fromUtf8(folder) + "/folded-paragraph-" + QString::fromUtf8(what) + ".png");
        }
    };
    check("folded", QStringLiteral("Show all"));
    more->click();
    check("unfolded", QStringLiteral("Show less"));
    more->click();
    check("folded-again", QStringLiteral("Show all"));
}

}  // namespace
}  // namespace velmor
