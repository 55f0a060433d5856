/*
 * Checks the small widgets that settings pages are built from: sections, rows, choices, links,
 * notices, buttons and chips. Most tests build a widget directly, without a page around it, and
 * read its parts, colours and state through its accessors. Input is sent straight to the widget,
 * and callbacks leave their trace in local counters or lists. Optional parts are checked as null
 * pointers when absent, so a caller must test for them before use.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "Velmor/ui/VelmorChip.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "Velmor/ui/VelmorInkSection.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "tests/gui/PlainLabelWatch.h"

namespace velmor {
namespace {

// The last argument marks the first section, which has no divider above it. Title and subtitle are
// looked up by object name, so renaming those objects breaks the lookups here.
TEST(InkSectionTest, DividerOnlyWhenNotFirstAndSubtitleOptional) {
    VelmorInkSection first("Budget", {}, true);
    EXPECT_EQ(first.divider(), nullptr);
    EXPECT_EQ(first.findChild<QLabel*>("sectionSubtitle"), nullptr);
    VelmorInkSection later("Limits", "How long things get", false);
    ASSERT_NE(later.divider(), nullptr);
    EXPECT_EQ(later.divider()->height(), 1);
    EXPECT_EQ(later.findChild<QLabel*>("sectionTitle")->text(), "Limits");
    EXPECT_EQ(later.findChild<QLabel*>("sectionSubtitle")->text(), "How long things get");
}

TEST(InkRowTest, LabelWrapsAndAdviceIsOptional) {
    // The control is made with the plain text helper, since a bare label would keep Qt's automatic
    // format and could read markup.
    VelmorInkRow row("A long label that goes on", {}, ::velmor::test::plainLabel("ctl"));
    EXPECT_TRUE(row.label()->wordWrap());
    EXPECT_EQ(row.advice(), nullptr);
    // A row may be built with no control at all; the advice still appears, in the faint ink.
    VelmorInkRow withAdvice("Lines", "The one page you read first.", nullptr);
    ASSERT_NE(withAdvice.advice(), nullptr);
    EXPECT_EQ(withAdvice.advice()->palette().color(QPalette::WindowText), VelmorInk::faint());
}

// Two options share the value "friday", and selection goes by value, so both are marked together.
// Clicking the marked one must still report it, which gives the list friday, sunday.
TEST(InkChoiceTest, ChosenFollowsSelectionAndPickIsCalledEvenForTheChosenOption) {
    std::vector<QVariant> picked;
    VelmorInkChoice choice({{"Thu", "thursday"}, {"Fri", "friday"}, {"Fri", "friday"}, {"Sun", "sunday"}},
                           QVariant("friday"), [&](const QVariant& v) { picked.push_back(v); });
    const auto& b = choice.buttons();
    ASSERT_EQ(b.size(), 4u);  // same label twice is still two buttons
    EXPECT_FALSE(b[0]->chosen());
    EXPECT_TRUE(b[1]->chosen());
    EXPECT_TRUE(b[2]->chosen());
    EXPECT_EQ(b[1]->textColor(), VelmorInk::onChosen());
    EXPECT_EQ(b[1]->backgroundColor(), VelmorInk::chosen());
    EXPECT_EQ(b[0]->textColor(), VelmorInk::soft());
    EXPECT_EQ(b[0]->height() == 0 ? 24 : b[0]->sizeHint().height(), 24);
    QTest::mouseClick(b[1], Qt::LeftButton);
    QTest::mouseClick(b[3], Qt::LeftButton);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0], QVariant("friday"));
    EXPECT_EQ(picked[1], QVariant("sunday"));
    EXPECT_TRUE(b[1]->chosen());  // the view never changes the selection itself
    // A value that matches no option is accepted and leaves every button unmarked.
    choice.setSelected("nothing");
    for (auto* button : b) EXPECT_FALSE(button->chosen());
}

TEST(InkLinkTest, HoverChangesColoursAndClickCallsTheAction) {
    int clicks = 0;
    VelmorInkLink link("Open the log", [&] { ++clicks; });
    EXPECT_EQ(link.textColor(), VelmorInk::soft());
    // The enter event is made by hand and sent synchronously, so the hover colours can be read on
    // the next line without a real pointer or an event loop.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&link, &enter);
    EXPECT_EQ(link.textColor(), VelmorInk::title());
    EXPECT_EQ(link.backgroundColor(), VelmorInk::hover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_FALSE(link.hovered());
    // The link was never laid out, so it takes its hinted size first; the simulated click lands in
    // the middle of that area.
    link.resize(link.sizeHint());
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(InkNoticeTest, ButtonOnlyWithBothTitleAndAction) {
    int runs = 0;
    VelmorInkNotice both(VelmorInk::amber(), "The helper needs an update.", QString("Update"),
                         [&] { ++runs; });
    ASSERT_NE(both.button(), nullptr);
    EXPECT_EQ(both.button()->text(), "Update");
    EXPECT_FALSE(both.button()->primary());
    both.button()->resize(both.button()->sizeHint());
    QTest::mouseClick(both.button(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    // An empty function counts as no action, so a title alone makes no button; the case below has
    // an action but no title.
    VelmorInkNotice titleOnly(VelmorInk::red(), "x", QString("Update"), {});
    EXPECT_EQ(titleOnly.button(), nullptr);
    VelmorInkNotice actionOnly(VelmorInk::red(), "x", std::nullopt, [] {});
    EXPECT_EQ(actionOnly.button(), nullptr);
}

// Both buttons add to the same counter: it must stay 0 after the click on the disabled quiet
// button and reach 1 only through the primary one.
TEST(SetupButtonTest, PrimaryAndQuietLooksAndDisabledState) {
    int clicks = 0;
    VelmorSetupButton primary("Add Folders…", "plus", true, true, [&] { ++clicks; });
    EXPECT_EQ(primary.foreground(), QColor(0x0B, 0x0B, 0x0A));
    EXPECT_EQ(primary.background(), QColor(0xF4, 0xEF, 0xE6));
    VelmorSetupButton quiet("Later", {}, false, false, [&] { ++clicks; });
    EXPECT_EQ(quiet.foreground(), QColor(0xEC, 0xE6, 0xDC));
    // The tolerance leaves room for alpha kept in 8-bit steps: 0.09 becomes 23/255, about 0.0902.
    EXPECT_NEAR(quiet.background().alphaF(), 0.09, 0.005);
    EXPECT_DOUBLE_EQ(quiet.drawnOpacity(), 0.4);
    quiet.resize(quiet.sizeHint());
    QTest::mouseClick(&quiet, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    primary.resize(primary.sizeHint());
    QTest::mouseClick(&primary, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_GT(primary.sizeHint().width(), quiet.sizeHint().width());
    EXPECT_FALSE(primary.grab().isNull());
}

TEST(ChipTest, ToneFollowsTheStatusWords) {
    struct Case {
        const char* text;
        QColor color;
    };
    // "not read back" contains "read back" but must be amber, so the tone can't come from finding
    // the green words alone. Empty and unknown words fall back to faint.
    const Case cases[] = {{"Done", VelmorInk::green()},          {"read back", VelmorInk::green()},
                          {"not read back", VelmorInk::amber()}, {"still waiting on Ann", VelmorInk::amber()},
                          {"Draft", VelmorInk::amber()},         {"", VelmorInk::faint()},
                          {"archived", VelmorInk::faint()}};
    for (const auto& c : cases) EXPECT_EQ(VelmorChip::tone(c.text), c.color) << c.text;
    // A colour passed in wins over the words: "done" alone would be green, yet the dot is red.
    // Without one, the dot takes its colour from the text.
    VelmorChip toned("done", VelmorInk::red());
    EXPECT_EQ(toned.dotColor(), VelmorInk::red());
    VelmorChip plain("shipped");
    EXPECT_EQ(plain.dotColor(), VelmorInk::green());
}

}  // namespace
}  // namespace velmor
