/*
 * Checks how a window's widgets become pointer spots, rectangles in the window's coordinates with
 * a flag for wanting every move, and how those reach the desktop's crossings. The first two tests
 * call spotsOf on a shown window and compare the list it returns. The third leaves an
 * IslandHoverSpots object on a live window and reads what it handed to the fake crossings. Those
 * updates may need some turns of the event loop, so it waits for one spot to appear before
 * asserting that another is absent.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "Velmor/island/IslandHoverSpots.h"
#include "platform/crossings/FakePointerCrossings.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Spot = PointerCrossings::Spot;

// QLabel otherwise guesses from its words whether they are rich text; fixing the format keeps this
// the bare label that has nothing to react with.
QLabel* plainLabel(QWidget* parent) {
    auto* l = new QLabel("words", parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Which widgets of a page get a spot, and with what: one widget at (10, 20) in a 300 x 200 top.
TEST(IslandHoverSpots, OnlyWidgetsThatReactToThePointerGetASpot) {
    struct Case {
        const char* what;
        std::function<QWidget*(QWidget* parent)> make;
        // Empty means the page must yield no spot at all, not a spot with an empty rectangle.
        std::optional<Spot> spot;
    };
    const QRect at(10, 20, 80, 30);
    const std::vector<Case> cases = {
        {"plain label", [](QWidget* p) { return plainLabel(p); }, std::nullopt},
        {"button", [](QWidget* p) { return new QPushButton("Go", p); }, Spot{at}},
        {"label with a tooltip",
         [](QWidget* p) {
             auto* l = plainLabel(p);
             l->setToolTip("more");
             return l;
         },
         Spot{at}},
        {"hover look",
         [](QWidget* p) {
             auto* w = new QWidget(p);
             w->setAttribute(Qt::WA_Hover);
             return w;
         },
         Spot{at}},
        {"text field shows the I-beam and follows its clear button",
         [](QWidget* p) { return new QLineEdit(p); }, Spot{.rect = at, .everyMove = true}},
        {"a cursor of its own",
         [](QWidget* p) {
             auto* w = new QWidget(p);
             w->setCursor(Qt::PointingHandCursor);
             return w;
         },
         Spot{at}},
        {"mouse tracking follows every move",
         [](QWidget* p) {
             auto* w = new QWidget(p);
             w->setMouseTracking(true);
             return w;
         },
         Spot{.rect = at, .everyMove = true}},
        {"hidden button",
         [](QWidget* p) {
             auto* b = new QPushButton("Go", p);
             // Hidden explicitly, so showing the top later does not bring it back.
             b->hide();
             return b;
         },
         std::nullopt},
        {"button under a part that lets the pointer through",
         [](QWidget* p) {
             // The button inside would get a spot on its own; the empty result shows that the
             // box's attribute rules out its children too.
             auto* box = new QWidget(p);
             box->setAttribute(Qt::WA_TransparentForMouseEvents);
             box->setGeometry(0, 0, 300, 200);
             new QPushButton("Go", box);
             return box;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh top for each case owns the widgets made in it, so nothing carries over to the
        // next.
        QWidget top;
        top.resize(300, 200);
        QWidget* w = c.make(&top);
        // The see-through box keeps the full 300 x 200 it gave itself; the other widgets are
        // placed here.
        if (!w->testAttribute(Qt::WA_TransparentForMouseEvents)) w->setGeometry(at);
        // Children count as visible only once their window is shown, so this must come before
        // spotsOf.
        top.show();
        const auto spots = IslandHoverSpots::spotsOf(top);
        if (!c.spot) {
            EXPECT_TRUE(spots.empty()) << c.what;
            continue;
        }
        // Exactly one also means that neither the top nor a widget's inner parts, such as those of
        // the line edit, add a spot.
        ASSERT_EQ(spots.size(), 1u) << c.what;
        EXPECT_EQ(spots[0].rect, c.spot->rect) << c.what;
        EXPECT_EQ(spots[0].everyMove, c.spot->everyMove) << c.what;
    }
}

// A child's spot is cut to what its parents show and comes after theirs, so it stacks above.
TEST(IslandHoverSpots, AChildIsCutToItsParentAndStacksAboveIt) {
    QWidget top;
    top.resize(300, 200);
    auto* box = new QWidget(&top);
    box->setGeometry(100, 50, 100, 60);
    box->setToolTip("box");
    auto* button = new QPushButton("Go", box);
    button->setGeometry(70, 10, 80, 30);
    top.show();
    const auto spots = IslandHoverSpots::spotsOf(top);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].rect, QRect(100, 50, 100, 60));
    // The button starts at 100 + 70 = 170 and would reach 250, but the box ends at 200, leaving 30
    // of its 80 pixels. Its height fits: 60 to 90, within the box's 50 to 110.
    EXPECT_EQ(spots[1].rect, QRect(170, 60, 30, 30));
}

// The desktop's spots follow the page as it scrolls and as widgets show and hide, once watching,
// and the window gets its motion back when watching stops.
TEST(IslandHoverSpots, TheSpotsFollowScrollingAndShowing) {
    QWidget panel;
    panel.resize(400, 300);
    auto* area = new QScrollArea(&panel);
    area->setGeometry(0, 0, 400, 300);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    std::vector<QPushButton*> buttons;
    // Twenty rows of 50 make 1000 pixels in a viewport about 300 high, so row 1 and row 19 are
    // never in view together.
    for (int i = 0; i < 20; ++i) {
        buttons.push_back(new QPushButton(QString("Row %1").arg(i)));
        buttons.back()->setFixedHeight(50);
        layout->addWidget(buttons.back());
    }
    area->setWidget(content);
    area->setWidgetResizable(true);
    panel.show();
    FakePointerCrossings crossings;
    IslandHoverSpots spots(panel, &crossings);
    // Finds the spot equal to the widget's rectangle in the panel, cut to the viewport. A row
    // scrolled out of view has an empty cut, which matches no real spot.
    const auto spotOf = [&](QWidget* w) -> std::optional<QRect> {
        const QRect want(w->mapTo(&panel, QPoint()), w->size());
        for (const Spot& s : crossings.spots) {
            if (s.rect == (want & area->viewport()->geometry())) return s.rect;
        }
        return std::nullopt;
    };
    QApplication::processEvents();
    EXPECT_EQ(crossings.window, nullptr);

    spots.setWatching(true);
    VELMOR_WAIT_TRUE(crossings.window == panel.windowHandle() && spotOf(buttons[1]).has_value(), 5000);
    // Rows below the viewport have none.
    EXPECT_FALSE(spotOf(buttons[19]).has_value());

    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    VELMOR_WAIT_TRUE(spotOf(buttons[19]).has_value(), 5000);
    EXPECT_FALSE(spotOf(buttons[1]).has_value());

    const int before = static_cast<int>(crossings.spots.size());
    buttons[18]->hide();
    VELMOR_WAIT_TRUE(static_cast<int>(crossings.spots.size()) != before, 5000);

    // A button added later is followed too.
    auto* late = new QPushButton("Late", &panel);
    // Lies wholly inside the viewport, so the cut in spotOf leaves its rectangle whole although it
    // is the panel's child.
    late->setGeometry(5, 5, 40, 20);
    late->show();
    VELMOR_WAIT_TRUE(spotOf(late).has_value(), 5000);

    spots.setWatching(false);
    // Checked without a wait: stopping must clear the window and its spots before the call
    // returns.
    EXPECT_EQ(crossings.window, nullptr);
    EXPECT_TRUE(crossings.spots.empty());
    // Nothing is watched again after stopping, whatever moves.
    const int watches = crossings.watches;
    late->move(50, 5);
    // Two turns of the event loop give a queued update the chance to show itself in the count.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(crossings.watches, watches);
}

}  // namespace
}  // namespace velmor
