// The kit's label beyond font and colour: a line cut where its room ends, its tooltip, a colour that
// holds under a styled parent, and a line that asks for no width of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {

const QString kPath = QStringLiteral("/home/someone/projects/velmor/reports/2026-12-14-weekly-review.md");

InkElidedLabel* cutLabel(QLabel* l) {
    auto* cut = qobject_cast<InkElidedLabel*>(l);
    EXPECT_NE(cut, nullptr) << "a label with elide set is the kit's cut label";
    return cut;
}

TEST(InkLabel, ACutLineKeepsItsWordsAndShowsThemCutWhereItsModeSays) {
    const struct {
        Qt::TextElideMode mode;
        bool startShows, endShows;
    } cases[] = {{Qt::ElideRight, true, false}, {Qt::ElideMiddle, true, true}, {Qt::ElideLeft, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        QWidget holder;
        InkElidedLabel* l =
            cutLabel(inkLabel(kPath, systemFont(12), Qt::white, InkLabel{.elide = c.mode}, &holder));
        ASSERT_TRUE(l);
        holder.show();
        l->resize(150, 20);
        const QString shown = l->shownText();
        EXPECT_EQ(l->text(), kPath) << "text() stays whole";
        EXPECT_TRUE(l->isCut());
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(l->fontMetrics().horizontalAdvance(shown), l->contentsRect().width());
        EXPECT_EQ(shown.startsWith("/home"), c.startShows) << shown.toStdString();
        EXPECT_EQ(shown.endsWith("review.md"), c.endShows) << shown.toStdString();
        l->resize(l->fontMetrics().horizontalAdvance(kPath) + 10, 20);
        EXPECT_EQ(l->shownText(), kPath) << "whole again with room";
        EXPECT_FALSE(l->isCut());
    }
}

TEST(InkLabel, ACutLinesTooltipIsItsWholeWordsOnlyWhileCutAndAViewsOwnTooltipStays) {
    QWidget holder;
    const InkLabel cut{.elide = Qt::ElideRight};
    InkElidedLabel* own = cutLabel(inkLabel(kPath, systemFont(12), Qt::white, cut, &holder));
    InkElidedLabel* given = cutLabel(inkLabel(kPath, systemFont(12), Qt::white, cut, &holder));
    // Where the row around it carries the tooltip, the line adds none.
    InkElidedLabel* quiet = cutLabel(inkLabel(
        kPath, systemFont(12), Qt::white, InkLabel{.elide = Qt::ElideRight, .tipWhileCut = false}, &holder));
    ASSERT_TRUE(own && given && quiet);
    setPlainToolTip(given, "Opened from the sheet");
    holder.show();
    for (int width : {150, 1000, 150}) {
        SCOPED_TRACE(width);
        for (QLabel* l : {own, given, quiet}) l->resize(width, 20);
        EXPECT_EQ(own->isCut(), width == 150);
        EXPECT_EQ(own->toolTip(), own->isCut() ? plainToolTip(kPath) : QString());
        EXPECT_EQ(given->toolTip(), "Opened from the sheet") << "a tooltip the view gives stays";
        EXPECT_EQ(quiet->toolTip(), QString());
    }
}

// How many of the label's pixels are close to `colour`.
int inked(QLabel* l, const QColor& colour) {
    const QImage picture = l->grab().toImage();
    int n = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                 std::abs(c.blue() - colour.blue()) < 40;
        }
    }
    return n;
}

// A styled card or button colours every label in it; a label that holds its colour keeps its own,
// also when its colour changes later and when it is a cut line.
TEST(InkLabel, AColourThatHoldsIsDrawnUnderAParentsStyleSheet) {
    const QColor mine(40, 220, 60);
    const QColor later(60, 90, 240);
    const QColor parents(230, 30, 30);
    QWidget card;
    card.setStyleSheet("color:#E61E1E; background:black;");
    auto* row = new QHBoxLayout(&card);
    QLabel* plain = inkLabel("Words", systemFont(20, QFont::Bold), mine, false, &card);
    QLabel* held = inkLabel("Words", systemFont(20, QFont::Bold), mine, InkLabel{.holdsColour = true}, &card);
    QLabel* cut = inkLabel("Words", systemFont(20, QFont::Bold), mine,
                           InkLabel{.elide = Qt::ElideRight, .holdsColour = true}, &card);
    for (QLabel* l : {plain, held, cut}) row->addWidget(l);
    card.show();
    QApplication::processEvents();

    EXPECT_GT(inked(plain, parents), 0) << "the parent's sheet wins over a palette";
    for (QLabel* l : {held, cut}) {
        EXPECT_GT(inked(l, mine), 0);
        EXPECT_EQ(inked(l, parents), 0);
        setLabelColor(l, later);
        EXPECT_GT(inked(l, later), 0);
        EXPECT_EQ(inked(l, mine), 0);
    }
}

// A line that narrows asks its row for no width of its own: the row around it does not grow to
// its words, which are cut instead.
TEST(InkLabel, ANarrowingLineAsksItsRowForNoWidth) {
    for (bool narrows : {false, true}) {
        SCOPED_TRACE(narrows);
        QWidget row;
        auto* h = new QHBoxLayout(&row);
        h->setContentsMargins(0, 0, 0, 0);
        QLabel* l = inkLabel(kPath, systemFont(12), Qt::white,
                             InkLabel{.elide = Qt::ElideMiddle, .narrows = narrows}, &row);
        auto* button = new QPushButton("Remove", &row);
        h->addWidget(l, 1);
        h->addWidget(button);
        const int words = l->fontMetrics().horizontalAdvance(kPath);
        EXPECT_EQ(row.sizeHint().width() < words, narrows) << row.sizeHint().width() << " against " << words;
    }
}

}  // namespace
}  // namespace velmor
