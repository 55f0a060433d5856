#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <map>

#include "Velmor/linkview/VelmorChatInstall.h"
#include "Velmor/linkview/VelmorHelperCard.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {
namespace {

CardFacts exitCard() {
    CardFacts c;
    c.id = "c";
    c.folder = "/home/u/shop";
    c.kind = CardKind::Exit;
    c.tool = "WebFetch";
    c.detail = "https://api.example.com";
    c.choices = {CardChoice::Once, CardChoice::No};
    return c;
}

TEST(VelmorHelperCard, ClicksInsideTheFirstHalfSecondAreIgnored) {
    auto now = std::chrono::steady_clock::now();
    std::vector<CardChoice> answers;
    VelmorHelperCard view(
        exitCard(), 1, true, [&](CardChoice c) { answers.push_back(c); }, nullptr, [&] { return now; });
    auto* once = view.findChild<QPushButton*>("once");
    ASSERT_TRUE(once);
    now += std::chrono::milliseconds(300);
    once->click();
    EXPECT_TRUE(answers.empty());
    now += std::chrono::milliseconds(300);
    once->click();
    EXPECT_EQ(answers, std::vector<CardChoice>{CardChoice::Once});
}

TEST(VelmorHelperCard, ShowsTheWaitingCountOnlyForTwoOrMore) {
    VelmorHelperCard one(exitCard(), 1, true, {});
    EXPECT_FALSE(one.findChild<QLabel*>("waiting"));
    VelmorHelperCard two(exitCard(), 2, true, {});
    auto* waiting = two.findChild<QLabel*>("waiting");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text(), "2 waiting");
    EXPECT_EQ(two.findChild<QLabel*>("folder")->text(), "shop");
}

TEST(VelmorChatInstall, ShowsTheProblemOfAFailedInstall) {
    struct Seam final : HelperInstallSeam {
        bool runnerInstalled() override { return false; }
        bool confirmCopy(const std::string&) override { return true; }
        std::optional<std::string> installHelper() override { return "The folder was not chosen."; }
        void setInstalled(bool) override {}
        void clearCheckedVersion() override {}
        void checkVersion() override {}
        bool velmorRemoved() override { return false; }
        void quit() override {}
    };
    VelmorChatInstall view(false, std::make_shared<Seam>());
    auto* problem = view.findChild<QLabel*>("problem");
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->isHidden());
    // The house's primary button, not a plain one the desktop's style draws.
    auto* install = view.findChild<VelmorSetupButton*>("install");
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->primary());
    install->click();
    EXPECT_FALSE(problem->isHidden());
    EXPECT_EQ(problem->text(), "The folder was not chosen.");
    EXPECT_EQ(install->text(), QString::fromUtf8("Install the Helper\u2026"));
}

// The contrast of the words drawn in `area` of `picture`: the most common colour is taken as the
// ground, the colour farthest from it as the words.
double drawnContrast(const QImage& picture, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y)];
    QRgb ground = counts.begin()->first;
    for (const auto& [colour, n] : counts)
        if (n > counts[ground]) ground = colour;
    double best = 1;
    for (const auto& [colour, n] : counts)
        best = std::max(best, VelmorAppTheme::contrast(QColor(colour), QColor(ground)));
    return best;
}

// The command the person approves, or what a write does, is drawn in the card's scrolling box over
// the dark panel the card sits on: it reads whatever palette the window was given (a light system
// palette once filled the box white under the card's light words).
TEST(VelmorHelperCard, TheDetailReadsOnTheDarkPanelWhateverThePalette) {
    CardFacts command = exitCard();
    command.kind = CardKind::Irreversible;
    command.tool = "Bash";
    command.detail = "git push --force origin main";
    CardFacts write = exitCard();
    write.kind = CardKind::OwnQuestion;
    write.tool = "Write";
    write.detail = "/home/u/Velmor Scratch/Background work/work-20261217-131927-fae71d/report.md";
    const QPalette system = QApplication::palette();
    for (const CardFacts& card : {command, write}) {
        for (const bool themed : {false, true}) {
            // As at start-up: set on the application, which is where styled widgets take it from.
            QApplication::setPalette(themed ? VelmorAppTheme::palette() : system);
            QWidget host;
            QPalette dark = host.palette();
            dark.setColor(QPalette::Window, VelmorInk::panel());
            host.setPalette(dark);
            host.setAutoFillBackground(true);
            auto* column = new QVBoxLayout(&host);
            auto* view = new VelmorHelperCard(card, 1, true, {}, &host);
            column->addWidget(view);
            host.resize(620, 320);
            host.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
            QApplication::processEvents();
            const QImage picture = host.grab().toImage();
            auto* detail = view->findChild<QLabel*>("detail");
            ASSERT_TRUE(detail);
            const QRect area(detail->mapTo(&host, QPoint(0, 0)), detail->size());
            ASSERT_GT(area.width() * area.height(), 100) << "the detail is not laid out";
            EXPECT_GE(drawnContrast(picture, area.intersected(picture.rect())), 4.5)
                << card.tool << (themed ? " on the app's palette" : " on the system's palette");
        }
    }
    QApplication::setPalette(system);
}

}  // namespace
}  // namespace velmor
