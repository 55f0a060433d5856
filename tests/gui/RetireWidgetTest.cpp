// A row taken out of a scrolled column while one of its buttons has the keys' focus: the column
// stays where it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "Velmor/ui/VelmorRetire.h"

namespace velmor {
namespace {

TEST(RetireWidget, ARowWithTheFocusLeavesTheScrolledColumnInPlace) {
    QScrollArea area;
    area.resize(500, 300);
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    v->addSpacing(1200);
    auto* row = new QWidget(column);
    auto* h = new QHBoxLayout(row);
    auto* clicked = new QPushButton("Try again", row);
    h->addWidget(clicked);
    v->addWidget(row);
    v->addSpacing(1200);
    // Made after the row, so next after it in the focus chain, but standing at the column's top.
    v->insertWidget(0, new QPushButton("At the top", column));
    area.setWidget(column);
    area.setWidgetResizable(true);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    QScrollBar* bar = area.verticalScrollBar();
    QApplication::processEvents();
    bar->setValue(row->y() - 100);  // the row in view, far from the top
    const int before = bar->value();
    ASSERT_GT(before, 1000);
    clicked->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(clicked->hasFocus());

    retireWidget(row);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), before) << "the column jumped to " << bar->value();
    EXPECT_EQ(QApplication::focusWidget(), &area) << "the scroll area holds the focus";
}

}  // namespace
}  // namespace velmor
