// The setup page's steps and the settings page, drawn offscreen: what each shows, that clicks
// reach the model, and that stored values show as they are. Each screen is also saved as a
// picture under the build folder, for looking at what is drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>

#include "Velmor/core/GrantsAccess.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/runner/DirectConfigFile.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/VelmorSettingsPage.h"
#include "Velmor/setupview/VelmorSetupPage.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "tests/app/setup/SetupFixture.h"
#include "VelmorBuildPaths.h"

namespace velmor::test {
namespace {

void dark(QWidget& w) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, QColor("#121110"));
    p.setColor(QPalette::Base, QColor("#1A1916"));
    p.setColor(QPalette::Text, QColor("#ECE6DC"));
    w.setPalette(p);
    w.setAutoFillBackground(true);
}

void picture(QWidget& w, const std::string& name) {
    const QString dir = QString(VELMOR_BIN_DIR) + "/../tests/screens";
    QDir().mkpath(dir);
    w.grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

VelmorSetupButton* button(QWidget& w, const QString& title) {
    for (auto* b : w.findChildren<VelmorSetupButton*>())
        if (b->text() == title && b->isVisible()) return b;
    return nullptr;
}

class SetupPageTest : public SetupFixture {};

TEST_F(SetupPageTest, EveryStepDrawsItsHeadingAndTheListGoesToAnyStep) {
    chosen = top;
    auto& s = make();
    SetupViewFacts facts;
    facts.helperState = [] { return VelmorHelperState{}; };
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    dark(page);
    page.resize(900, 640);
    page.show();
    for (SetupStep step : kSetupSteps) {
        auto* row = page.findChild<QPushButton*>(QString::fromStdString("setupStep-" + stepRaw(step)));
        ASSERT_NE(row, nullptr) << stepRaw(step);
        QTest::mouseClick(row, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(s.step(), step);
        bool headed = false;
        for (auto* l : page.findChildren<QLabel*>())
            if (l->text() == VelmorSetupPage::heading(step) && l->isVisible()) headed = true;
        EXPECT_TRUE(headed) << stepRaw(step);
        picture(page, "setup-" + std::to_string(stepNumber(step)) + "-" + stepRaw(step));
    }
    EXPECT_TRUE(s.marks().empty()) << "opening a step from the list marks nothing";
}

TEST_F(SetupPageTest, ButtonsReachTheModel) {
    chosen = top;
    auto& s = make();
    SetupViewFacts facts;
    facts.helperState = [] { return VelmorHelperState{}; };
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    page.show();
    ASSERT_NE(button(page, "Start"), nullptr);
    QTest::mouseClick(button(page, "Start"), Qt::LeftButton);
    EXPECT_EQ(s.step(), SetupStep::Zazo);
    s.go(SetupStep::You);
    QApplication::processEvents();
    auto* name = page.findChild<QLineEdit*>("setupName");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "Ana");
    EXPECT_EQ(s.name, "Ana");
    QTest::mouseClick(button(page, "No, it is mine"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(s.workComputer, false);
    QTest::mouseClick(button(page, "Keep My Answers"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(s.marks().at(SetupStep::You), SetupMark::Done);
    EXPECT_EQ(s.step(), SetupStep::Know);
    ASSERT_NE(button(page, "Skip for Now"), nullptr);
    QTest::mouseClick(button(page, "Skip for Now"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(s.step(), SetupStep::Today);
    QTest::mouseClick(button(page, "Finish Without It"), Qt::LeftButton);
    EXPECT_TRUE(s.finished());
}

// The route's check answers after the AI step is drawn: Next follows it, also when it turns bad.
TEST_F(SetupPageTest, AiNextFollowsACheckThatAnswersLater) {
    auto& s = make();
    auto ready = std::make_shared<bool>(false);
    QObject source;
    SetupViewFacts facts;
    facts.helperState = [] { return VelmorHelperState{}; };
    facts.routeReady = [ready] { return *ready; };
    facts.watchRoutes = [&source](QObject* context, std::function<void()> changed) {
        QObject::connect(&source, &QObject::objectNameChanged, context, std::move(changed));
    };
    VelmorSetupPage page(s, facts);
    page.show();
    s.go(SetupStep::Claude);
    QApplication::processEvents();
    auto next = [&] {
        for (auto* b : page.findChildren<VelmorSetupButton*>())
            if (b->text() == "Next" && b->isVisibleTo(&page)) return b;
        return static_cast<VelmorSetupButton*>(nullptr);
    };
    ASSERT_NE(next(), nullptr);
    EXPECT_FALSE(next()->isEnabled());
    for (bool answer : {true, false, true}) {
        *ready = answer;
        source.setObjectName(answer ? "ready" : "not ready");
        EXPECT_EQ(next()->isEnabled(), answer);
    }
    QTest::mouseClick(next(), Qt::LeftButton);
    EXPECT_EQ(s.marks().at(SetupStep::Claude), SetupMark::Done);
}

TEST_F(SetupPageTest, DraftLinesStrikeByClick) {
    chosen = top;
    write(*chosen + "/data/.summary/know/draft.md",
          "## Who you are\n1. Ana (from sessions)\n2. A cat (from sessions)\n");
    auto& s = make();
    SetupViewFacts facts;
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    dark(page);
    page.show();
    s.go(SetupStep::Know);
    QApplication::processEvents();
    auto* second = page.findChild<QCheckBox*>("knowLine-2");
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, second->height() / 2));
    QApplication::processEvents();
    EXPECT_TRUE(s.knowLines().at(1).struck);
    EXPECT_NE(button(page, "Keep 1, Strike 1"), nullptr);
    picture(page, "setup-8-know-draft");
}

// The first-Today step follows the Today run: not written, writing, written with "Open Today"
// (which finishes setup and opens the page), or back with the failure on top.
TEST_F(SetupPageTest, FirstTodayFollowsTheRunAndOpensToday) {
    chosen = top;
    auto& s = make();
    bool running = false;
    bool written = false;
    bool demo = false;
    std::optional<std::string> failure;
    VelmorHelperState helper{VelmorHelperState::Kind::Ready, {}};
    int writes = 0;
    int opened = 0;
    SetupViewFacts facts;
    facts.helperState = [&] { return helper; };
    facts.helperLine = [&]() -> std::optional<std::string> {
        if (helper.kind == VelmorHelperState::Kind::NeedsUpdate) return "The helper needs updating first.";
        return std::nullopt;
    };
    facts.route = [] { return std::string("anthropic-key"); };
    facts.folderShown = [] { return std::optional<std::string>("~/Velmor"); };
    facts.isDemo = [&] { return demo; };
    facts.writeToday = [&] {
        ++writes;
        return true;
    };
    facts.todayRunning = [&] { return running; };
    facts.todayWritten = [&] { return written; };
    facts.todayFailure = [&] { return failure; };
    facts.todayRunnerReady = [&] { return helper.kind == VelmorHelperState::Kind::Ready; };
    facts.openToday = [&] { ++opened; };
    VelmorSetupPage page(s, facts);
    page.resize(900, 640);
    dark(page);
    page.show();
    const auto redraw = [&] {
        s.go(SetupStep::Know);
        s.go(SetupStep::Today);
        QApplication::processEvents();
    };
    const auto shows = [&](const QString& text) {
        for (auto* l : page.findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text) return true;
        return false;
    };
    redraw();
    EXPECT_TRUE(
        shows("This is one run of Claude Code, on your Anthropic key, about a minute, and about $0.60 "
              "billed to your key."));
    ASSERT_NE(button(page, "Write My First Today"), nullptr);
    EXPECT_TRUE(button(page, "Write My First Today")->isEnabled());
    EXPECT_EQ(button(page, "Update the Helper\u2026"), nullptr);
    QTest::mouseClick(button(page, "Write My First Today"), Qt::LeftButton);
    EXPECT_EQ(writes, 1);

    running = true;
    redraw();
    EXPECT_TRUE(shows("Velmor is writing your Today\u2026"));
    EXPECT_EQ(button(page, "Write My First Today"), nullptr);

    running = false;
    failure = "The run stopped: no network.";
    helper = {VelmorHelperState::Kind::NeedsUpdate, "old"};
    redraw();
    EXPECT_TRUE(shows("The run stopped: no network."));
    EXPECT_TRUE(shows("The helper needs updating first."));
    ASSERT_NE(button(page, "Update the Helper\u2026"), nullptr);
    EXPECT_FALSE(button(page, "Write My First Today")->isEnabled());
    picture(page, "setup-9-first-today-failed");

    written = true;
    redraw();
    EXPECT_TRUE(shows("Your first Today is written."));
    EXPECT_EQ(button(page, "Finish Without It"), nullptr);
    ASSERT_NE(button(page, "Open Today"), nullptr);
    QTest::mouseClick(button(page, "Open Today"), Qt::LeftButton);
    EXPECT_TRUE(s.finished());
    EXPECT_EQ(s.marks().at(SetupStep::Today), SetupMark::Done);
    EXPECT_EQ(opened, 1);

    // The demo folder is not the user's: nothing is written into it.
    demo = true;
    redraw();
    EXPECT_TRUE(shows("This needs your folder first (step 5)."));
    EXPECT_EQ(button(page, "Open Today"), nullptr);
    EXPECT_EQ(VelmorSetupPage::firstTodayCost("claude-login"),
              "This is one run of Claude Code, on your Claude login, about a minute, and about $0.60 of your "
              "plan's usage (list price; the plan bills nothing extra).");
}

class GrantsHere : public GrantsAccess {
public:
    bool isGrantKey(const std::string& key) const override { return key == "repos_depth"; }
    std::optional<nlohmann::json> value(const std::string& key) const override {
        auto it = copy.find(key);
        if (it == copy.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& key, const std::optional<nlohmann::json>& v) override {
        if (v)
            copy[key] = *v;
        else
            copy.erase(key);
    }
    std::map<std::string, nlohmann::json> copy;
};

TEST_F(SetupPageTest, SettingsShowStoredValuesAsTheyAreAndSaveAtOnce) {
    write(top + "/data/config.json", R"({"week_ends": 5, "now_max_lines": 12})");
    DirectConfigFile files;
    GrantsHere grants;
    grants.copy["repos_depth"] = 12;
    VelmorFolder folderModel(settings.get(), root + "/support", home);
    VelmorPlaces places(&folderModel, settings.get(), &files, home, nullptr);
    VelmorConfig config(&folderModel, &places, &files, &grants);
    folderModel.use(top, false, std::nullopt);
    config.reload();
    DirectorVerbs none;
    VelmorManualModel manual(none);
    VelmorOrdersModel orders(none);
    VelmorSkillsModel skills(none);
    VelmorSettingsVisit visit;
    VelmorSettingsPage::Parts parts;
    parts.config = &config;
    parts.manual = &manual;
    parts.orders = &orders;
    parts.skills = &skills;
    parts.visit = &visit;
    parts.folderChosen = [] { return true; };
    parts.isDemo = [] { return false; };
    parts.version = "1.0";
    parts.facts.problems = [] {
        SetupProblems::Facts f;
        f.missingTools = {"socat"};
        return f;
    };
    VelmorSettingsPage page(parts);
    dark(page);
    page.resize(760, 900);
    page.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    auto* depth = page.findChild<QLineEdit*>("limit-repos_depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->text(), "12") << "out of range shows as stored, not clamped";
    EXPECT_TRUE(page.findChild<QWidget*>("reset-repos_depth")->isVisible());
    EXPECT_EQ(page.findChild<QLineEdit*>("limit-now_max_lines")->text(), "12");
    EXPECT_FALSE(page.findChild<QWidget*>("reset-domain_max_notes")->isVisible());
    auto* week = page.findChild<VelmorInkChoice*>("weekEnds");
    ASSERT_NE(week, nullptr);
    int chosen = 0;
    for (auto* b : week->buttons())
        if (b->chosen()) {
            ++chosen;
            EXPECT_EQ(b->text(), "Thu") << "a week_ends of the wrong type counts as Thursday";
        }
    EXPECT_EQ(chosen, 1);
    EXPECT_NE(button(page, "Check Again"), nullptr) << "the missing-tool line shows";
    picture(page, "settings");
    const std::string before = read(top + "/data/config.json");
    EXPECT_EQ(before, R"({"week_ends": 5, "now_max_lines": 12})") << "showing the page writes nothing";
    depth->setText("4");
    QMetaObject::invokeMethod(depth, "editingFinished");
    EXPECT_EQ(grants.copy["repos_depth"], 4);
    // Resetting writes the default itself, not an absent key the runner would fill its own way.
    auto* reset = page.findChild<VelmorInkLink*>("reset-repos_depth");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), "Reset to 3");
    reset->click();
    EXPECT_EQ(grants.copy["repos_depth"], 3);
    QApplication::processEvents();
    EXPECT_FALSE(reset->isVisible()) << "at its default the link goes";
}

}  // namespace
}  // namespace velmor::test
