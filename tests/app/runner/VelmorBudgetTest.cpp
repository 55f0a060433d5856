/*
 * Checks how VelmorBudget turns the caps kept for a route into the --day and --month arguments of
 * a run. The tests store caps through the setters or write them straight into an INI file in a
 * temporary folder, then read them back through flags(), the getters or the raw text of the file.
 * BudgetFixture holds the settings, the bridge with its runner and the current route. A test that
 * writes the current route's settings itself calls routeChanged() or builds a new budget before it
 * reads.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorBudget.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Flags = std::vector<std::string>;

// settings needs the folder's path, and budget takes settings, the runner and the route, so budget
// is declared last and destroyed first. Its callback captures this: a test changes the current
// route by assigning to route, and the fixture must stay where it was built.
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

// Run kind and route together pick the defaults. Under ClaudeLogin a job has a day cap alone and
// an ask has no flags, while under Openrouter an ask has both caps. A ledger call gets no flags
// even there.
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
    EXPECT_TRUE(f.settings.allKeys().isEmpty());  // a route change writes nothing
    // The Buttons switch governs "skill" runs. Switched off, it passes both caps as none instead
    // of leaving the flags out.
    f.budget->setOn(VelmorBudget::Kind::Buttons, false);
    EXPECT_EQ(f.budget->flags("skill", VelmorRoute::AnthropicKey),
              (Flags{"--day", "none", "--month", "none"}));
    f.budget->setMonthOn(false);
    // A negative cap is stored as given and raised to zero only in the flag: -5 gives 0.00 here,
    // yet dayCap() still returns -5 after the reread below.
    f.budget->setDayCap(-5);
    EXPECT_EQ(f.budget->flags("job", VelmorRoute::AnthropicKey), (Flags{"--day", "0.00", "--month", "none"}));
    // Another route's flags come from what is stored for it.
    EXPECT_EQ(f.budget->flags("job", VelmorRoute::ClaudeLogin), (Flags{"--day", "3.00"}));
    // The group without a suffix belongs to ClaudeLogin. The text "true" counts as on, and "oops"
    // is no number, so the month falls back to this route's default of 30.
    f.settings.setValue("velmorBudget/day", 7.5);
    f.settings.setValue("velmorBudget/monthOn", "true");
    f.settings.setValue("velmorBudget/month", "oops");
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
    // The edge lies just under ten million: 9999999.99 is still written out, 10000000 becomes
    // none. Negative infinity and "nan" end at 0.00, the tightest cap, not at none.
    for (const Case& c : {Case{"inf", "none"}, Case{"1e300", "none"}, Case{10000000.0, "none"},
                          Case{9999999.99, "9999999.99"}, Case{"-inf", "0.00"}, Case{"nan", "0.00"}}) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        BudgetFixture f;
        f.settings.setValue("velmorBudget/day", c.stored);
        f.settings.setValue("velmorBudget/monthOn", true);
        f.settings.setValue("velmorBudget/month", c.stored);
        // ClaudeLogin is the current route and its values were written past the budget, so it is
        // told to read them again.
        f.budget->routeChanged();
        EXPECT_EQ(f.budget->flags("job", VelmorRoute::ClaudeLogin),
                  (Flags{"--day", c.flag, "--month", c.flag}));
    }
}

// The settings file is one a person may edit: limits are plain lines, and limits an earlier
// version kept as one serialized map are read once, kept, and written back as plain lines.
TEST(VelmorBudget, LimitsAreStoredAsPlainLinesAndAnOldMapIsKept) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Velmor.conf");
    auto text = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    };
    {
        // The inner block matters: QSettings writes its pending values when it is destroyed, so
        // the file is complete before text() reads it.
        QSettings old(file, QSettings::IniFormat);
        old.setValue("velmorBudget", QVariantMap{{"on", QVariantMap{{"chat", true}, {"jobs", "maybe"}}},
                                                 {"day", 7.5},
                                                 {"monthOn", true},
                                                 {"month", "oops"}});
        old.setValue("velmorBudget.openrouter", QVariantMap{{"day", 1.25}});
        old.setValue("velmorBudget.codex-login/day", 4);  // a plain line beside an old map wins
        // For this route the day stays 4, not 9, but monthOn has no plain line and is taken from
        // the map, which gives 4.00 and the default 30.00 below.
        old.setValue("velmorBudget.codex-login", QVariantMap{{"day", 9}, {"monthOn", true}});
    }
    ASSERT_TRUE(text().contains("@Variant"));
    test::Bridge bridge;
    bridge.top = "/tmp";
    {
        QSettings settings(file, QSettings::IniFormat);
        VelmorBudget budget(settings, *bridge.runner, [] { return VelmorRoute::ClaudeLogin; });
        EXPECT_TRUE(budget.on(VelmorBudget::Kind::Chat));
        EXPECT_TRUE(budget.on(VelmorBudget::Kind::Jobs));  // mistyped: its default
        EXPECT_EQ(budget.dayCap(), 7.5);
        EXPECT_TRUE(budget.monthOn());
        EXPECT_EQ(budget.monthCap(), 30.0);
        EXPECT_EQ(budget.flags("ask", VelmorRoute::Openrouter), (Flags{"--day", "1.25", "--month", "20.00"}));
        EXPECT_EQ(budget.flags("job", VelmorRoute::CodexLogin), (Flags{"--day", "4.00", "--month", "30.00"}));
        // Changes 7.5 to 6, so the day=6 looked for below can only come from this write.
        budget.setDayCap(6);
    }
    const QString written = text();
    EXPECT_FALSE(written.contains("@Variant")) << written.toStdString();
    EXPECT_TRUE(written.contains("[velmorBudget]")) << written.toStdString();
    EXPECT_TRUE(written.contains("day=6")) << written.toStdString();
    // QSettings writes a slash inside a group as a backslash, so the key velmorBudget/on/chat
    // becomes on\chat under its section.
    EXPECT_TRUE(written.contains("on\\chat=true")) << written.toStdString();

    // A line changed by hand is what the next start reads.
    QString edited = written;
    edited.replace("day=6", "day=2.5");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(edited.toUtf8());
    }
    QSettings settings(file, QSettings::IniFormat);
    VelmorBudget budget(settings, *bridge.runner, [] { return VelmorRoute::ClaudeLogin; });
    EXPECT_EQ(budget.dayCap(), 2.5);
    // Chat was switched on in the old map, and that choice has to survive the rewrite for these
    // flags to appear.
    EXPECT_EQ(budget.flags("chat", VelmorRoute::ClaudeLogin), (Flags{"--day", "2.50", "--month", "30.00"}));
}

TEST(VelmorBudget, LedgerFillsTheSpend) {
    BudgetFixture f;
    f.bridge.script["FAKE_REPLY_ledger___json"] =
        R"({"today_usd": 0.25, "month_usd": 4, "cost_kind": "list-price"})";
    // The answer may arrive after refresh() returns, hence the wait. month() and listPrice() are
    // read with no wait of their own, so they must be filled by the time today() has a value.
    f.budget->refresh();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return f.budget->today().has_value(); }, 10000));
    EXPECT_EQ(*f.budget->today(), 0.25);
    EXPECT_EQ(*f.budget->month(), 4);
    EXPECT_TRUE(f.budget->listPrice());
}

}  // namespace
}  // namespace velmor
