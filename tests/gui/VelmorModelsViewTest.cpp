// The models view over a model choice filled by hand; the runner is not installed.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runnerview/VelmorModelsView.h"
#include "tests/app/runner/FakeKeyStore.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/gui/TextRoom.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Feeds hand-written answers to VelmorModels and reads what VelmorModelsView then shows, finding
// its labels, combo box and buttons by object name. A fixture wires settings, bridge, key store,
// route choice and models into one view, and the tests change the models or the route directly
// instead of waiting for a runner. Tests that look for the task widgets after a take or a pick
// drain the event loop first. The answer below holds one task with two models, and expected texts
// such as "Big" and "$12" derive from it.
const char* kAnswer = R"({"route": "claude-login", "offered": true, "cost_line": "List prices.",
  "models": [{"model": "big", "name": "Big Model 2"}, {"model": "small", "name": "Small Model 2", "level": "everyday"}],
  "tasks": [{"task": "jobs", "name": "Jobs", "what": "Scheduled work.", "recommended": "big", "why": "Care matters.",
             "models": [{"model": "big", "per_month_usd": 12.4}, {"model": "small", "per_month_usd": 0.004, "from": "measured"}]}]})";

// Declaration order matters: ai is built from settings, bridge and keys, models calls back into ai
// for the route, and view refers to both. Destruction runs in reverse, so the view goes before
// what it refers to.
struct ViewFixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    test::Bridge bridge{false};
    test::FakeKeyStore keys;
    VelmorAI ai{settings, *bridge.runner, keys, [](const std::string&) {}};
    VelmorModels models{
        settings, *bridge.runner, [this] { return ai.route(); }, {}, [](const std::string&) {}};
    VelmorModelsView view{models, ai};

    QString text(const char* name) {
        // A missing label yields a marker instead of a null dereference, so a failed comparison
        // prints it and it can't be confused with an empty label.
        auto* l = view.findChild<QLabel*>(name);
        return l ? l->text() : QString("<none>");
    }
};

TEST(VelmorModelsView, MoneyShortNameAndCosts) {
    // Amounts under a cent get words, those below ten keep two decimals, and from ten up whole
    // dollars are shown. The choice is made before rounding: 9.999 is still below ten, so it reads
    // "$10.00", while 10.4 reads "$10". A half rounds up, 12.5 to 13.
    EXPECT_EQ(VelmorModelsView::money(0.005), "under $0.01");
    EXPECT_EQ(VelmorModelsView::money(3.456), "$3.46");
    EXPECT_EQ(VelmorModelsView::money(9.999), "$10.00");
    EXPECT_EQ(VelmorModelsView::money(10.4), "$10");
    EXPECT_EQ(VelmorModelsView::money(12.5), "$13");
    EXPECT_EQ(VelmorModelsView::shortName({"m", "Big Model 2", ""}), "Big");
    // A name with no word in it comes back unchanged.
    EXPECT_EQ(VelmorModelsView::shortName({"m", "   ", ""}), "   ");
    auto answer = VelmorModels::answer(nlohmann::json::parse(kAnswer));
    // 12.4 rounds to "$12" and 0.004 falls under a cent. Only the small model's cost has "from":
    // "measured", so only it carries the note.
    EXPECT_EQ(VelmorModelsView::costs(answer.tasks[0], answer),
              "About a month: Big $12, Small under $0.01 (measured).");
    // With no options there is no costs line at all, not a sentence with an empty list.
    answer.tasks[0].options.clear();
    EXPECT_FALSE(VelmorModelsView::costs(answer.tasks[0], answer));
}

TEST(VelmorModelsView, StatesInOrder) {
    ViewFixture f;
    EXPECT_EQ(f.text("readingLabel"), QString::fromUtf8("Reading the models\u2026"));
    f.models.refresh();  // the runner is missing: the problem shows
    EXPECT_TRUE(f.text("problemNotice").contains("The helper is not installed yet."));
    // An answer that offers nothing leaves the earlier problem on show; the full answer further
    // down replaces it with the tasks.
    f.models.take(nlohmann::json::parse(R"({"route": "claude-login", "offered": false})"),
                  VelmorRoute::ClaudeLogin);
    EXPECT_TRUE(f.text("problemNotice").contains("The helper is not installed yet."));
    f.models.take(nlohmann::json::parse(kAnswer), VelmorRoute::ClaudeLogin);
    test::drainEvents();
    EXPECT_TRUE(f.text("planLabel").startsWith("Your plan bills nothing extra."));
    EXPECT_EQ(f.view.findChild<QLabel*>("keyRouteLabel"), nullptr);
    EXPECT_EQ(f.text("adviceLabel"), "Default: Big Model 2. Care matters.");
    EXPECT_EQ(f.text("footerLabel"), "A scheduled job that names its own model keeps it.");
}

TEST(VelmorModelsView, PickingShowsAndHidesTheResetLink) {
    ViewFixture f;
    f.models.take(nlohmann::json::parse(kAnswer), VelmorRoute::ClaudeLogin);
    test::drainEvents();
    // Nothing has been picked yet, so the task stands at its recommended model and there is
    // nothing to reset.
    EXPECT_EQ(f.view.findChild<QPushButton*>("resetButton"), nullptr);
    auto* combo = f.view.findChild<QComboBox*>("modelComboBox");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(), "Big");
    f.models.pick("small", "jobs", VelmorRoute::ClaudeLogin);
    test::drainEvents();
    // Looked up afresh after the drain, and not touched again once the click's own drain has
    // removed it.
    auto* reset = f.view.findChild<QPushButton*>("resetButton");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->text(), "Reset to Big");
    reset->click();
    test::drainEvents();
    EXPECT_EQ(f.view.findChild<QPushButton*>("resetButton"), nullptr);
    // The reset also reaches the models, not just the view: the task is back at its
    // recommendation.
    EXPECT_EQ(f.models.model("jobs", VelmorRoute::ClaudeLogin), "big");
}

// In a column as narrow as a small screen's settings page leaves it, the picker and its reset link
// go below the task's words instead of past the column's edge.
TEST(VelmorModelsView, ANarrowColumnPutsThePickerBelowTheWords) {
    QWidget column;  // made first, so that the view goes before it
    ViewFixture f;
    f.models.take(nlohmann::json::parse(kAnswer), VelmorRoute::ClaudeLogin);
    // A pick other than the recommended one brings up the reset link, so the row is tested with
    // both controls in it.
    f.models.pick("small", "jobs", VelmorRoute::ClaudeLogin);
    test::drainEvents();
    auto* v = new QVBoxLayout(&column);
    v->setContentsMargins(0, 0, 0, 0);
    // Qt makes the column the view's owner, though the view is a fixture member. Were the column
    // destroyed first, it would delete an object that was never allocated on its own.
    f.view.setParent(&column);
    v->addWidget(&f.view);
    column.show();
    auto* combo = f.view.findChild<QComboBox*>("modelComboBox");
    auto* name = f.view.findChild<QLabel*>("taskName");
    ASSERT_TRUE(combo && name);
    const struct {
        int width;
        bool below;
    } cases[] = {{700, false}, {320, true}, {260, true}};
    for (const auto& c : cases) {
        // As tall as its lines need at that width, as the page's scroll view makes it.
        column.setFixedSize(c.width, column.heightForWidth(c.width));
        test::drainEvents();
        // Comparing with an empty list, rather than asking for emptiness, makes a failure print
        // the offending widgets.
        EXPECT_EQ(test::controlsOutOfReach(&column), std::vector<std::string>{}) << c.width;
        EXPECT_EQ(test::textsShortOfRoom(&column), std::vector<std::string>{}) << c.width;
        // Both points are mapped into the column, since the two widgets may have different
        // parents. Below means that the picker's top is past the label's bottom edge.
        EXPECT_EQ(
            combo->mapTo(&column, QPoint(0, 0)).y() > name->mapTo(&column, QPoint(0, name->height())).y(),
            c.below)
            << c.width;
    }
}

TEST(VelmorModelsView, KeyRouteShowsCostLineAndSmallModelAdvice) {
    ViewFixture f;
    // Set before the second VelmorAI is made, so that one starts with the key route already in the
    // settings.
    f.settings.setValue("velmorRoute", "anthropic-key");
    VelmorAI keyed(f.settings, *f.bridge.runner, f.keys, [](const std::string&) {});
    VelmorModelsView view(f.models, keyed);
    std::string text = kAnswer;
    // 12 is the length of "claude-login"; the answer's route then matches the one given to take.
    text.replace(text.find("claude-login"), 12, "anthropic-key");
    f.models.take(nlohmann::json::parse(text), VelmorRoute::AnthropicKey);
    test::drainEvents();
    EXPECT_EQ(view.findChild<QLabel*>("planLabel")->text(), "List prices.");
    ASSERT_TRUE(view.findChild<QLabel*>("keyRouteLabel"));
    // The answer still recommends "big" because "Care matters."; on a key both the default and its
    // reason are replaced.
    EXPECT_EQ(view.findChild<QLabel*>("adviceLabel")->text(),
              "Default: Small Model 2. On a key the small model is the default.");
}

TEST(VelmorModelsView, RouteChangeRefreshesOnlyWhileShown) {
    ViewFixture f;
    int refreshes = 0;
    QObject::connect(&f.models, &VelmorModels::changed, [&] { ++refreshes; });
    f.ai.setRoute(VelmorRoute::Openrouter);
    EXPECT_FALSE(f.models.problem());  // hidden: no refresh
    f.view.show();
    f.ai.setRoute(VelmorRoute::ClaudeLogin);
    // Without a runner a refresh ends in this problem, so its presence shows that one was tried.
    EXPECT_EQ(f.models.problem(), VelmorRunner::kHelperMissing);
    EXPECT_GT(refreshes, 0);
}

}  // namespace
}  // namespace velmor
