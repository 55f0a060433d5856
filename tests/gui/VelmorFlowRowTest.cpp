// The wrapping row of buttons: one line while it has room, more lines as it narrows, its height
// following its width, and nothing placed past its right edge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <vector>

#include "Velmor/ui/VelmorFlowRow.h"

namespace velmor {
namespace {

TEST(VelmorFlowRow, WrapsWhatDoesNotFitAndGrowsWithItsLines) {
    QWidget row;
    auto* flow = new VelmorFlowRow(&row, 10);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(&row);
        b->setFixedSize(100, 30);
        flow->addWidget(b);
        buttons.push_back(b);
    }
    auto* hidden = new QPushButton(&row);
    hidden->setFixedSize(500, 30);
    hidden->hide();
    flow->addWidget(hidden);
    row.show();
    EXPECT_EQ(flow->sizeHint(), QSize(320, 30));  // the hidden one takes no room
    EXPECT_EQ(flow->minimumSize(), QSize(100, 30));
    const struct {
        int width;
        int height;
        std::vector<QPoint> places;
    } cases[] = {
        {400, 30, {{0, 0}, {110, 0}, {220, 0}}},
        {320, 30, {{0, 0}, {110, 0}, {220, 0}}},
        {319, 70, {{0, 0}, {110, 0}, {0, 40}}},
        {150, 110, {{0, 0}, {0, 40}, {0, 80}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flow->heightForWidth(c.width), c.height) << c.width;
        row.resize(c.width, c.height);
        QApplication::processEvents();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->pos(), c.places[i]) << c.width << " button " << i;
            EXPECT_LE(buttons[i]->geometry().right(), c.width - 1) << c.width << " button " << i;
        }
    }
}

}  // namespace
}  // namespace velmor
