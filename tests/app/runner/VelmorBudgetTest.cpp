#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorBudget.h"
#include "tests/app/runner/RunnerTestSupport.h"

namespace velmor {
namespace {

using Flags = std::vector<std::string>;

struct BudgetFixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    test::Bridge bridge;
    VelmorRoute route = VelmorRoute::ClaudeLogin;
    std::unique_ptr<VelmorBudget> budget;
    BudgetFixture() {
        bridge.top = "/tmp";
        budget = std::make_unique<VelmorBudget>(settings, *bridge.runner, [this] { return route; });
    }
};

TEST(VelmorBudget, FlagsWithNothingStored) {
    BudgetFixture f;
    EXPECT_EQ(f.budget->flags("job", VelmorRoute::ClaudeLogin), (Flags{"--day", "3.00"}));
    EXPECT_EQ(f.budget->flags("ask", VelmorRoute::Openrouter), (Flags{"--day", "2.00", "--month", "20.00"}));
    EXPECT_EQ(f.budget->flags("ask", VelmorRoute::ClaudeLogin), Flags{});
    EXPECT_EQ(f.budget->flags("ledger", VelmorRoute::Openrouter), Flags{});
    EXPECT_EQ(f.budget->flags("chat", VelmorRoute::AnthropicKey),
              (Flags{"--day", "2.00", "--month", "20.00"}));
}

TEST(VelmorBudget, EditsAreStoredPerRouteAndOtherRoutesReadTheirOwn) {
    BudgetFixture f;
    f.route = VelmorRoute::AnthropicKey;
    f.budget->routeChanged();
    EXPECT_FALSE(f.settings.contains("velmorBudget.anthropic-key"));  // a route change writes nothing
    f.budget->setOn(VelmorBudget::Kind::Buttons, false);
    EXPECT_EQ(f.budget->flags("skill", VelmorRoute::AnthropicKey),
              (Flags{"--day", "none", "--month", "none"}));
    f.budget->setMonthOn(false);
    f.budget->setDayCap(-5);
    EXPECT_EQ(f.budget->flags("job", VelmorRoute::AnthropicKey), (Flags{"--day", "0.00", "--month", "none"}));
    // Another route's flags come from what is stored for it.
    EXPECT_EQ(f.budget->flags("job", VelmorRoute::ClaudeLogin), (Flags{"--day", "3.00"}));
    f.settings.setValue("velmorBudget", QVariantMap{{"day", 7.5}, {"monthOn", true}, {"month", "oops"}});
    EXPECT_EQ(f.budget->flags("job", VelmorRoute::ClaudeLogin), (Flags{"--day", "7.50", "--month", "30.00"}));
    f.settings.sync();
    QSettings reread(f.dir.filePath("Velmor.conf"), QSettings::IniFormat);
    VelmorBudget again(reread, *f.bridge.runner, [] { return VelmorRoute::AnthropicKey; });
    again.routeChanged();
    EXPECT_FALSE(again.on(VelmorBudget::Kind::Buttons));
    EXPECT_EQ(again.dayCap(), -5);
}

TEST(VelmorBudget, CapsWithoutAnAmountTheRunnerReadsAreNoCap) {
    // Stored caps come back from the settings file as text: "inf" and huge amounts are no cap,
    // not a flag the runner refuses, so no run could start.
    struct Case {
        QVariant stored;
        const char* flag;
    };
    for (const Case& c : {Case{"inf", "none"}, Case{"1e300", "none"}, Case{10000000.0, "none"},
                          Case{9999999.99, "9999999.99"}, Case{"-inf", "0.00"}, Case{"nan", "0.00"}}) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        BudgetFixture f;
        f.settings.setValue("velmorBudget",
                            QVariantMap{{"day", c.stored}, {"monthOn", true}, {"month", c.stored}});
        f.budget->routeChanged();
        EXPECT_EQ(f.budget->flags("job", VelmorRoute::ClaudeLogin),
                  (Flags{"--day", c.flag, "--month", c.flag}));
    }
}

TEST(VelmorBudget, LedgerFillsTheSpend) {
    BudgetFixture f;
    f.bridge.script["FAKE_REPLY_ledger___json"] =
        R"({"today_usd": 0.25, "month_usd": 4, "cost_kind": "list-price"})";
    f.budget->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.budget->today().has_value(); }, 10000));
    EXPECT_EQ(*f.budget->today(), 0.25);
    EXPECT_EQ(*f.budget->month(), 4);
    EXPECT_TRUE(f.budget->listPrice());
}

}  // namespace
}  // namespace velmor
