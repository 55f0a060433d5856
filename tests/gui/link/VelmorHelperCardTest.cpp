#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>

#include "Velmor/link/VelmorChatInstall.h"
#include "Velmor/link/VelmorHelperCard.h"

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
    };
    VelmorChatInstall view(false, std::make_shared<Seam>());
    auto* problem = view.findChild<QLabel*>("problem");
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->isHidden());
    view.findChild<QPushButton*>("install")->click();
    EXPECT_FALSE(problem->isHidden());
    EXPECT_EQ(problem->text(), "The folder was not chosen.");
    EXPECT_EQ(view.findChild<QPushButton*>("install")->text(), QString::fromUtf8("Install the Helper\u2026"));
}

}  // namespace
}  // namespace velmor
