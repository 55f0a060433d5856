// The pieces setup steps are drawn from: the text area that grows with what is typed, the quiet
// skip button, the small link with its symbol, and a multiple-choice answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {
namespace {

using namespace setupblocks;

// Builds the blocks under bare host widgets and checks their size, look and callbacks with
// simulated clicks and grabbed pixels. One test puts text into a field and reads back how many
// lines it shows, first for text with line breaks and then for one long wrapped line. The other
// sets button rows, a small link and two choices on a dark host, where each callback raises a
// counter that is read after the click. Events are processed between setting a field's text and
// reading its size, because layout happens in the event loop.
TEST(SetupBlocks, AFieldGrowsWithWhatIsTypedUpToSixLines) {
    // The expected count is the typed lines held between the starting lines and six, or the
    // starting lines where those are more: {1, 10, 6} stops at six, {3, 1, 3} does not shrink, and
    // {8, 12, 8} stays at eight.
    struct Case {
        int lines;
        int typedLines;
        int shown;
    } cases[] = {{1, 0, 1}, {1, 3, 3}, {1, 6, 6}, {1, 10, 6}, {3, 1, 3}, {8, 2, 8}, {8, 12, 8}};
    for (const Case& c : cases) {
        QWidget host;
        host.resize(500, 400);
        auto* layout = new QHBoxLayout(&host);
        SetupField* area = nullptr;
        QString last;
        layout->addWidget(field(
            "Label", {}, c.lines, [&](const QString& t) { last = t; }, &area, &host));
        host.show();
        QApplication::processEvents();
        const int oneLine = area->height();
        QStringList typed;
        for (int i = 0; i < c.typedLines; ++i) typed << QString("line %1").arg(i);
        area->setPlainText(typed.join('\n'));
        QApplication::processEvents();
        EXPECT_EQ(area->shownLines(), c.shown) << c.lines << " lines, " << c.typedLines << " typed";
        if (c.lines == 1 && c.typedLines == 3) {
            EXPECT_GT(area->height(), oneLine) << "it grew";
        }
        EXPECT_EQ(last, typed.join('\n')) << "every change reaches the model at once";
    }
    // A long line wraps, and the wrapped lines count too.
    QWidget host;
    host.resize(300, 400);
    auto* layout = new QHBoxLayout(&host);
    SetupField* area = nullptr;
    layout->addWidget(field("Label", {}, 1, {}, &area, &host));
    host.show();
    // 300 characters without a line break, so a count above two can only come from wrapping.
    area->setPlainText(QString("word ").repeated(60));
    QApplication::processEvents();
    EXPECT_GT(area->shownLines(), 2);
}

TEST(SetupBlocks, ButtonsRowsSkipSmallAndChoice) {
    QWidget host;
    QPalette dark = host.palette();
    dark.setColor(QPalette::Window, QColor("#121110"));
    host.setPalette(dark);
    host.setAutoFillBackground(true);
    int skipped = 0, ran = 0, picked = 0;
    QWidget* onlySkip = buttons(
        {}, {}, true, "Skip for Now", [&] { ++skipped; }, &host);
    EXPECT_TRUE(onlySkip->findChildren<VelmorSetupButton*>().isEmpty())
        << "the skip button is not a filled one";
    auto* skip = onlySkip->findChild<QAbstractButton*>("skipButton");
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->text(), "Skip for Now");
    EXPECT_EQ(onlySkip->layout()->contentsMargins().top(), 4);
    QWidget* onlyMain = buttons(
        "Next", [&] { ++ran; }, true, {}, {}, &host);
    EXPECT_EQ(onlyMain->findChild<QAbstractButton*>("skipButton"), nullptr);
    ASSERT_EQ(onlyMain->findChildren<VelmorSetupButton*>().size(), 1);
    EXPECT_TRUE(onlyMain->findChild<VelmorSetupButton*>()->primary());
    // Showing the host shows the rows made so far. The link and the choices are made later, and a
    // child added to a visible parent stays hidden until it is shown itself.
    host.show();
    QTest::mouseClick(skip, Qt::LeftButton);
    QTest::mouseClick(onlyMain->findChild<VelmorSetupButton*>(), Qt::LeftButton);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(ran, 1);

    auto* again = small(
        "Check again", "arrow.clockwise", [&] { ++ran; }, &host);
    again->show();
    EXPECT_GT(again->sizeHint().width(), QFontMetrics(again->font()).horizontalAdvance("Check again"))
        << "room for the symbol before the title";
    QTest::mouseClick(again, Qt::LeftButton);
    // The counter is shared with the Next button, which had already brought it to 1.
    EXPECT_EQ(ran, 2);

    auto* yes = choice(
        "Yes", true, [&] { ++picked; }, &host);
    auto* no = choice(
        "No, it is mine", false, [&] { ++picked; }, &host);
    yes->show();
    no->show();
    EXPECT_TRUE(yes->isChecked());
    EXPECT_FALSE(no->isChecked());
    // The selected answer is filled light with dark letters; the other sits on a faint fill.
    const QImage selected = yes->grab().toImage();
    const QImage other = no->grab().toImage();
    // A point near the corner lies clear of the letters, so it gives the fill. qGray runs from 0
    // for black to 255 for white.
    EXPECT_GT(qGray(selected.pixel(2, 2)), 200);
    EXPECT_LT(qGray(other.pixel(2, 2)), 100);
    QTest::mouseClick(no, Qt::LeftButton);
    EXPECT_EQ(picked, 1);
}

}  // namespace
}  // namespace velmor
