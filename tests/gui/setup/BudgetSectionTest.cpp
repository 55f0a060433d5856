// The settings page's spending caps over a real budget: what the section shows for each route and
// what its controls store.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include "Velmor/runner/VelmorBudget.h"
#include "Velmor/setupview/VelmorBudgetSection.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "VelmorBuildPaths.h"
#include "tests/app/runner/RunnerTestSupport.h"

namespace velmor {
namespace {

// A real budget and its section over a settings file in a temporary folder, so no test reads or
// changes the user's own settings. The order of members matters: settings takes its path from dir,
// and view is destroyed before the budget it refers to.
struct BudgetView {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    test::Bridge bridge;
    // Both the budget and the section read this through a callback, so a test switches route by
    // assigning it and then calling routeChanged on the budget.
    VelmorRoute route = VelmorRoute::ClaudeLogin;
    std::unique_ptr<VelmorBudget> budget;
    std::unique_ptr<VelmorBudgetSection> view;

    BudgetView() {
        budget = std::make_unique<VelmorBudget>(settings, *bridge.runner, [this] { return route; });
        view = std::make_unique<VelmorBudgetSection>(*budget, [this] { return route; });
        view->resize(640, 500);
        view->show();
        QApplication::processEvents();
    }
    // A missing name fails the test with that name in the message. Callers use the pointer at
    // once, so the name has to exist.
    template <class T>
    T* child(const char* name) const {
        T* w = view->findChild<T*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    // Finds a row by its label and returns its advice. A row without advice gives an empty string,
    // and a missing row gives one too but also fails the test.
    QString advice(const char* label) const {
        for (auto* row : view->findChildren<VelmorInkRow*>())
            if (row->label()->text() == label) return row->advice() ? row->advice()->text() : QString();
        ADD_FAILURE() << label;
        return {};
    }
};

TEST(BudgetSection, WordingPerRoute) {
    BudgetView v;
    EXPECT_EQ(v.text("budgetLead"),
              "For the AI chosen above: Claude, on your Claude subscription. Kept by the app, not in your "
              "folder, so the AI can never raise its own limit.");
    EXPECT_TRUE(v.text("budgetKindsNote").startsWith("Default: scheduled jobs only."));
    EXPECT_EQ(v.advice("Monthly cap"), "Default: off ($30 when switched on).");
    EXPECT_TRUE(v.advice("Daily cap").startsWith("Default: $3. A run that would pass it does not start"));

    // A route change redraws with that route's caps and defaults at once.
    v.route = VelmorRoute::AnthropicKey;
    // No events are run after this call, so the new wording has to be in place when it returns.
    v.budget->routeChanged();
    EXPECT_TRUE(
        v.text("budgetLead").startsWith("For the AI chosen above: An Anthropic key. Kept by the app"));
    EXPECT_TRUE(v.text("budgetLead").endsWith(" A key is real money: every kind of run is capped to start."));
    EXPECT_EQ(v.text("budgetKindsNote"), "Default on a key: all three, because a key is billed money.");
    EXPECT_EQ(v.advice("Monthly cap"), "Default on a key: $20.");
    EXPECT_TRUE(v.advice("Daily cap").startsWith("Default: $2."));
    for (const char* kind : {"budgetOn-jobs", "budgetOn-buttons", "budgetOn-chat"})
        EXPECT_TRUE(v.child<QCheckBox>(kind)->isChecked()) << kind;
    // isVisibleTo asks whether the widget would show if the view did, so the answer does not
    // depend on the window. On this route the monthly cap starts switched on, so its amount shows
    // without a click.
    EXPECT_TRUE(v.child<QWidget>("budgetMonthCap")->isVisibleTo(v.view.get()));
    // A picture of what is drawn, beside the setup pages' own.
    QPalette p = v.view->palette();
    p.setColor(QPalette::Window, QColor("#121110"));
    v.view->setPalette(p);
    // Without this the widget would not paint the window colour set above behind its contents.
    v.view->setAutoFillBackground(true);
    const QString dir = QString(VELMOR_BIN_DIR) + "/../tests/screens";
    QDir().mkpath(dir);
    v.view->grab().save(dir + "/settings-budget-key.png");
}

TEST(BudgetSection, SpentWording) {
    // With no figure for today the whole text is empty, even though a month's figure is given.
    EXPECT_EQ(VelmorBudgetSection::spent(std::nullopt, 4.0), QString());
    // A missing month reads as zero, and amounts are rounded to cents: 0.005 becomes $0.01 and
    // 12.345 becomes $12.35.
    EXPECT_EQ(VelmorBudgetSection::spent(1.2, std::nullopt), "$1.20 today  \u00B7  $0.00 this month");
    EXPECT_EQ(VelmorBudgetSection::spent(0.005, 12.345), "$0.01 today  \u00B7  $12.35 this month");
    BudgetView v;
    // No spending has been read yet, so the waiting line stands in place of the amounts.
    EXPECT_TRUE(v.child<QWidget>("budgetSpentWaiting")->isVisibleTo(v.view.get()));
    EXPECT_FALSE(v.child<QWidget>("budgetSpent")->isVisibleTo(v.view.get()));
}

TEST(BudgetSection, StepsResetAndSwitchesAreStoredForTheRoute) {
    BudgetView v;
    auto* reset = v.child<VelmorInkLink>("budgetDayReset");
    EXPECT_FALSE(reset->isVisibleTo(v.view.get()));
    EXPECT_EQ(v.text("budgetDayCap"), "$3.00");
    // One step is 50 cents, so $3.00 becomes $3.50. The reset link shows only while the cap
    // differs from the route's default.
    v.child<QToolButton>("budgetDayMore")->click();
    EXPECT_EQ(v.budget->dayCap(), 3.5);
    EXPECT_EQ(v.text("budgetDayCap"), "$3.50");
    EXPECT_TRUE(reset->isVisibleTo(v.view.get()));
    EXPECT_EQ(reset->text(), "Reset to $3");
    reset->click();
    EXPECT_EQ(v.budget->dayCap(), 3.0);
    EXPECT_FALSE(reset->isVisibleTo(v.view.get()));

    // The steppers stop at their bounds.
    v.budget->setDayCap(0.5);
    EXPECT_FALSE(v.child<QToolButton>("budgetDayLess")->isEnabled());
    // The arguments are value, change, lowest and highest. Here 0.5 - 0.5 is 0 and is raised to
    // 0.5, 99.8 + 0.5 is 100.3 and is cut to 100, and 998 + 5 is 1003 and is cut to 1000.
    EXPECT_EQ(VelmorBudgetSection::step(0.5, -0.5, 0.5, 100), 0.5);
    EXPECT_EQ(VelmorBudgetSection::step(99.8, 0.5, 0.5, 100), 100);
    EXPECT_EQ(VelmorBudgetSection::step(998, 5, 1, 1000), 1000);

    // The monthly stepper shows only while the cap is on, with the stored amount.
    auto* monthOn = v.child<QCheckBox>("budgetMonthOn");
    EXPECT_FALSE(monthOn->isChecked());
    EXPECT_FALSE(v.child<QWidget>("budgetMonthCap")->isVisibleTo(v.view.get()));
    // Switching on uses the route's default of $30, and one monthly step adds 5, which gives the
    // 35 stored below.
    monthOn->click();
    EXPECT_TRUE(v.budget->monthOn());
    EXPECT_TRUE(v.child<QWidget>("budgetMonthCap")->isVisibleTo(v.view.get()));
    EXPECT_EQ(v.text("budgetMonthCap"), "$30");
    v.child<QToolButton>("budgetMonthMore")->click();
    EXPECT_EQ(v.budget->monthCap(), 35);

    // On this route only scheduled jobs are capped by default, so this click turns chat on.
    v.child<QCheckBox>("budgetOn-chat")->click();
    EXPECT_TRUE(v.budget->on(VelmorBudget::Kind::Chat));
    // Kept outside the folder, for this route only: a fresh budget reads them back.
    VelmorBudget again(v.settings, *v.bridge.runner, [] { return VelmorRoute::ClaudeLogin; });
    EXPECT_TRUE(again.on(VelmorBudget::Kind::Chat));
    EXPECT_TRUE(again.monthOn());
    EXPECT_EQ(again.monthCap(), 35);
}

}  // namespace
}  // namespace velmor
