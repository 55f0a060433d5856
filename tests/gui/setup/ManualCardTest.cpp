// The manual card inside a scrolling column: showing the change keeps the column where it was and
// the focus on the card's button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "Velmor/setupview/VelmorManualCard.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

TEST(ManualCard, ShowingTheChangeKeepsTheScrolledColumnInPlace) {
    DirectorVerbs verbs;
    verbs.ready = [] { return true; };
    verbs.manual = [](DirectorVerbs::Done<VelmorVerbs::Manual> done) {
        VelmorVerbs::Manual m;
        m.recorded = std::string(64, 'a');
        m.now = std::string(64, 'b');
        m.same = false;
        m.diff = "@@\n-Old line\n+New line\n";
        done({m, std::nullopt});
    };
    VelmorManualModel model(verbs);
    model.check();
    ASSERT_TRUE(model.changed());

    QScrollArea area;
    area.resize(500, 300);
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    v->addSpacing(1200);
    auto* card = new VelmorManualCard(model, column);
    v->addWidget(card);
    // Made after the card, so next after it in the focus chain, but standing at the column's top.
    v->insertWidget(0, new QPushButton("At the top", column));
    area.setWidget(column);
    area.setWidgetResizable(true);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(bar->maximum());
    const int before = bar->value();
    ASSERT_GT(before, 0);

    auto* show = card->findChild<QAbstractButton*>("manualShowChange");
    ASSERT_NE(show, nullptr);
    show->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(show, Qt::LeftButton);
    VELMOR_WAIT_TRUE(model.showing(), 5000);
    test::drainEvents();
    EXPECT_GE(bar->value(), before - 5) << "the column jumped from " << before << " to " << bar->value();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), "manualShowChange");
    EXPECT_TRUE(card->isAncestorOf(focus));
}

}  // namespace
}  // namespace velmor
