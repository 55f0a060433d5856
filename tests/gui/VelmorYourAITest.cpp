// The Your AI page over the AI model with a fake key store; the runner is not installed.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runnerview/VelmorYourAI.h"
#include "tests/app/runner/FakeKeyStore.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/gui/TextRoom.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Builds the page over a real VelmorAI and VelmorModels, backed by a temporary settings file, a
// fake key store and a test bridge, then drives it through widgets found by object name or through
// the model, and reads back labels, visibility and routes. Declaration order matters: the page
// refers to both models, and these to the settings and the bridge, so destruction in reverse takes
// the page first. The callbacks capture `this`, so a fixture has to stay where it was built.
struct PageFixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    test::Bridge bridge{false};
    test::FakeKeyStore keys;
    std::unique_ptr<VelmorAI> ai;
    std::unique_ptr<VelmorModels> models;
    std::unique_ptr<VelmorYourAI> page;
    // Read through the page's callback, so a test can turn it on after construction; setting it
    // signals nothing by itself.
    bool helperReady = false;

    // The settings are written before the model is built over them, so it never sees them without
    // a route. With no `offered` argument the list is stored empty.
    explicit PageFixture(const char* route = "claude-login", QStringList offered = {}) {
        settings.setValue("velmorRoute", route);
        settings.setValue("velmorOfferedRoutes", offered);
        ai = std::make_unique<VelmorAI>(settings, *bridge.runner, keys, [](const std::string&) {});
        // The route is asked of `ai` at each call, not copied, so a route chosen later is the one
        // the models get.
        models = std::make_unique<VelmorModels>(
            settings, *bridge.runner, [this] { return ai->route(); }, std::function<VelmorModels::Folder()>{},
            [](const std::string&) {});
        page = std::make_unique<VelmorYourAI>(
            *ai, *models, VelmorYourAI::Options{false, [this] { return helperReady; }, {}});
    }
    template <typename T = QWidget>
    T* find(const QString& name) {
        return page->findChild<T*>(name);
    }
    // Uses isHidden() because the page is mostly never shown here, and isVisible() is false for
    // every child of an unshown window. A widget hidden only through its parent still counts as
    // shown, and a name that finds nothing counts as not shown.
    bool shown(const QString& name) {
        auto* w = find(name);
        return w && !w->isHidden();
    }
};

TEST(VelmorYourAI, OnlyTheCurrentRouteWhenNothingIsOffered) {
    PageFixture f("anthropic-key");
    EXPECT_EQ(f.page->shownRoutes(), std::vector<VelmorRoute>{VelmorRoute::AnthropicKey});
    EXPECT_TRUE(f.find("routeRow_anthropic-key"));
    EXPECT_FALSE(f.find("routeRow_claude-login"));
    EXPECT_TRUE(f.shown("helperNotice"));
}

// "Checks cost nothing" stays on one line beside its link while the page is wide enough, and the
// routes' rows grow with their words on a narrow one.
TEST(VelmorYourAI, TheCheckLineAndTheRoutesKeepTheirWordsAtEveryWidth) {
    PageFixture f("claude-login", {"claude-login", "anthropic-key"});
    for (int width : {620, 420, 300}) {
        f.page->resize(width, 1200);  // as tall as a scrolled page makes it
        f.page->show();
        // Lets the resize and the layout take effect before any geometry is read.
        QApplication::processEvents();
        EXPECT_EQ(test::textsShortOfRoom(f.page.get()), std::vector<std::string>{}) << width;
        auto* cost = f.find<QLabel>("checksCostNothing");
        ASSERT_NE(cost, nullptr);
        auto* link = f.find<QWidget>("checkAgainButton");
        // At 620 and 420 the label must hold its whole text on one line; at 300 it may wrap.
        if (width >= 420) {
            EXPECT_GE(cost->width(), cost->fontMetrics().horizontalAdvance(cost->text())) << width;
        }
        EXPECT_GE(cost->x(), link->x() + link->width()) << width;
    }
}

TEST(VelmorYourAI, StateWordsAndDots) {
    EXPECT_EQ(VelmorYourAI::stateWord(std::nullopt),
              (std::pair<QString, QString>{QString::fromUtf8("Checking\u2026"), "faint"}));
    EXPECT_EQ(VelmorYourAI::stateWord("wrong-login"), (std::pair<QString, QString>{"Other account", "red"}));
    EXPECT_EQ(VelmorYourAI::stateWord("kept"), (std::pair<QString, QString>{"Key kept", "amber"}));
    // A state the page does not know falls back to a cautious word instead of an empty one.
    EXPECT_EQ(VelmorYourAI::stateWord("something-new"), (std::pair<QString, QString>{"Not ready", "amber"}));
}

TEST(VelmorYourAI, CodexRouteHasNoRowButItsFixArea) {
    PageFixture f("claude-login", {"claude-login", "codex-login"});
    EXPECT_EQ(f.page->shownRoutes(), std::vector<VelmorRoute>{VelmorRoute::ClaudeLogin});
    EXPECT_FALSE(f.shown("keyBox"));
    // Without a helper the check says so and shows its line.
    f.ai->check(VelmorRoute::ClaudeLogin);
    EXPECT_EQ(f.find<QLabel>("checkLine")->text(),
              "The helper is not installed. Install it first (The helper).");
    EXPECT_TRUE(f.shown("checkLine"));
    auto* word = f.find("routeRow_claude-login")->findChild<QLabel*>("stateWord");
    EXPECT_EQ(word->text(), "Needs the helper");
}

TEST(VelmorYourAI, KeyBoxSavesClearsAndShowsTheLastFour) {
    PageFixture f("openrouter", {"claude-login", "openrouter"});
    f.helperReady = true;
    // The new check makes the page look at `helperReady` again, which takes the notice away.
    f.ai->checkAll();
    EXPECT_FALSE(f.shown("helperNotice"));
    ASSERT_TRUE(f.shown("keyBox"));
    EXPECT_FALSE(f.shown("checkLine"));  // "no-key" shows no line
    auto* field = f.find<QLineEdit>("keyLineEdit");
    auto* keep = f.find<QPushButton>("keepAndCheckButton");
    EXPECT_EQ(field->placeholderText(), "Paste your key");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(keep->isEnabled());
    // Return reaches the save path even while the button is disabled, so the empty key is refused
    // there with a message.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.ai->problem(), "Paste the key first.");
    EXPECT_TRUE(f.shown("problemNotice"));
    field->setText("sk-or-v1-abcdef-7788");
    EXPECT_TRUE(keep->isEnabled());
    keep->click();
    // The field empties on the click itself, before the key is known to be kept.
    EXPECT_TRUE(field->text().isEmpty());
    // Keeping the key finishes later, through the event loop. The stored key ends in 7788, and
    // those four characters are all the line shows of it.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return f.shown("keptLine"); }, 5000));
    EXPECT_EQ(f.find<QLabel>("keptLine")->text(), "The key ending 7788, kept in your keyring.");
    EXPECT_EQ(field->placeholderText(), "Paste a new key");
    EXPECT_FALSE(f.shown("problemNotice"));
    f.find<QPushButton>("removeKeyButton")->click();
    EXPECT_TRUE(::velmor::test::waitFor([&] { return !f.shown("keptLine"); }, 5000));
}

TEST(VelmorYourAI, ChoosingARowClearsTheProblemAndTheField) {
    PageFixture f("claude-login", {"claude-login", "anthropic-key"});
    f.ai->setProblem("Something went wrong.");
    ASSERT_TRUE(f.shown("problemNotice"));
    f.find<QPushButton>("routeRow_anthropic-key")->click();
    test::drainEvents();
    EXPECT_EQ(f.ai->route(), VelmorRoute::AnthropicKey);
    EXPECT_FALSE(f.shown("problemNotice"));
    EXPECT_TRUE(f.find("routeRow_anthropic-key")->property("current").toBool());
}

TEST(VelmorYourAI, SettingsPageChecksOncePerVisit) {
    PageFixture f;
    int visits = 0;
    bool first = true;
    // A second page over the same models. Its last callback is asked on each show and answers true
    // only the first time; the counters are declared before the page, so they outlive it.
    VelmorYourAI page(*f.ai, *f.models, VelmorYourAI::Options{false, {}, [&] {
                                                                  ++visits;
                                                                  bool was = first;
                                                                  first = false;
                                                                  return was;
                                                              }});
    page.show();
    EXPECT_TRUE(f.ai->checks().count(VelmorRoute::ClaudeLogin));
    // Serves as a marker: a new check would clear it, so finding it after the second show proves
    // that none ran, though the callback was asked twice.
    f.ai->setProblem("kept until the next check");
    page.hide();
    page.show();
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(f.ai->problem(), "kept until the next check");
}

}  // namespace
}  // namespace velmor
