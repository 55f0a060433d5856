// The care block of the settings page over an in-memory config.json: what it shows from stored
// values and defaults, and the one write each control makes.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "Velmor/remindersview/CareStepper.h"
#include "Velmor/remindersview/VelmorCareSettings.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "VelmorBuildPaths.h"

namespace velmor {
namespace {

using json = nlohmann::json;

const std::string kEngine = std::string(VELMOR_SOURCE_DIR) + "/resources/engine";

struct Rig {
    json config = json::object();
    int writes = 0;
    std::optional<std::string> refuse;
    std::unique_ptr<VelmorCareSettings> view;

    explicit Rig(json stored = json::object(), std::optional<std::string> engine = kEngine) {
        if (!stored.empty()) config["care"] = std::move(stored);
        CareCities::setShippedEngine(kEngine);  // the list that names a stored city
        VelmorCareSettings::Deps s;
        s.values = [this]() -> const json& { return config; };
        s.change = [this](std::function<void(json&)> edit) -> std::optional<std::string> {
            if (refuse) return refuse;
            ++writes;
            edit(config);
            // The model publishes its change; the shell rebuilds the view on it.
            QMetaObject::invokeMethod(
                view.get(), [this] { view->rebuild(); }, Qt::QueuedConnection);
            return std::nullopt;
        };
        s.engine = std::move(engine);
        view = std::make_unique<VelmorCareSettings>(std::move(s));
    }

    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget* block(const std::string& name) const {
        return view->form()->findChild<QWidget*>(QString::fromStdString(name));
    }
    CareStepper* stepper(const std::string& item, const std::string& field) const {
        QWidget* b = block(item);
        return b ? b->findChild<CareStepper*>(QString::fromStdString(field)) : nullptr;
    }
    QCheckBox* hold(const std::string& value) const {
        return view->form()->findChild<QCheckBox*>(QString::fromStdString("hold-" + value));
    }
    json care() const { return config.value("care", json::object()); }
};

TEST(CareSettingsView, NothingStoredShowsEachItemsDefaultAndBuildingWritesNothing) {
    Rig rig;
    EXPECT_EQ(rig.stepper("care-water", "every_minutes")->text(), "90 min");
    EXPECT_EQ(rig.stepper("care-eyes", "every_minutes")->text(), "45 min");
    EXPECT_EQ(rig.stepper("care-break", "after_minutes")->text(), "120 min");
    // Items off by default show their row alone.
    for (const char* off : {"care-walk", "care-lunch", "care-wind-down"})
        EXPECT_EQ(rig.block(off)->findChild<QWidget*>("timing"), nullptr) << off;
    EXPECT_EQ(rig.block("care-prayer")->findChild<QWidget*>("prayerDetails"), nullptr);
    EXPECT_EQ(rig.view->form()->findChild<CareStepper*>("gap_minutes")->text(), "20 min");
    for (const char* h : {"call", "meeting", "fullscreen", "screen-share", "focus"})
        EXPECT_TRUE(rig.hold(h)->isChecked()) << h;
    EXPECT_EQ(rig.block("care-water")->findChild<VelmorInkLink*>("reset"), nullptr);
    EXPECT_EQ(rig.writes, 0);
}

TEST(CareSettingsView, OutOfRangeAndWrongTypedValuesShowAsTheyAreAndWriteNothing) {
    Rig rig(json{{"water", {{"every_minutes", 7}}},
                 {"stand", {{"after_minutes", "sixty"}}},
                 {"walk", {{"on", true}, {"from", 15}, {"to", "23:50"}}},
                 {"gap_minutes", "20"}});
    EXPECT_EQ(rig.stepper("care-water", "every_minutes")->text(), "7 min");
    // A text where a number belongs reads as the view's fallback.
    EXPECT_EQ(rig.stepper("care-stand", "after_minutes")->text(), "10 min");
    EXPECT_EQ(rig.stepper("care-walk", "from")->text(), "12:00");
    EXPECT_EQ(rig.stepper("care-walk", "to")->text(), "23:50");
    EXPECT_EQ(rig.stepper("care-walk", "after_minutes_today")->text(), "180 min");
    EXPECT_EQ(rig.view->form()->findChild<CareStepper*>("gap_minutes")->text(), "20 min");
    rig.settle();
    EXPECT_EQ(rig.writes, 0);
    // From 7 with a range of 10 to 240 a press up lands inside the range.
    rig.stepper("care-water", "every_minutes")->up()->click();
    EXPECT_EQ(rig.care()["water"]["every_minutes"], 12);
}

TEST(CareSettingsView, StepperPressesStayInRange) {
    struct Case {
        int value, low, high, step;
        bool up;
        int want;
    };
    const Case cases[] = {
        {90, 10, 240, 5, true, 95},       {10, 10, 240, 5, false, 10}, {240, 10, 240, 5, true, 240},
        {7, 10, 240, 5, false, 7},        {7, 10, 240, 5, true, 12},   {1425, 0, 1425, 15, true, 1425},
        {1430, 0, 1425, 15, false, 1415}, {0, 0, 1425, 15, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CareStepper::moved(c.value, c.low, c.high, c.step, c.up), c.want)
            << c.value << (c.up ? " up" : " down");
}

// The view is rebuilt only once the model publishes; presses before that step on from the last
// value written, and a refused write leaves the value where it was.
TEST(CareSettingsView, QuickPressesBeforeTheReloadEachTakeAStep) {
    Rig rig;
    CareStepper* water = rig.stepper("care-water", "every_minutes");
    water->up()->click();
    water->up()->click();
    EXPECT_EQ(rig.care()["water"]["every_minutes"], 100);
    EXPECT_EQ(water->text(), "100 min");
    CareStepper* gap = rig.view->form()->findChild<CareStepper*>("gap_minutes");
    gap->down()->click();
    gap->down()->click();
    gap->down()->click();
    EXPECT_EQ(rig.care()["gap_minutes"], 5);
    EXPECT_FALSE(gap->down()->isEnabled());  // the low end reached before any reload
    rig.settle();
    EXPECT_EQ(rig.stepper("care-water", "every_minutes")->text(), "100 min");
    EXPECT_EQ(rig.writes, 5);

    rig.refuse = "The settings file changed on disk.";
    water = rig.stepper("care-water", "every_minutes");
    water->up()->click();
    water->up()->click();
    EXPECT_EQ(water->text(), "100 min");
    EXPECT_EQ(rig.care()["water"]["every_minutes"], 100);
    rig.refuse.reset();
    water->up()->click();
    EXPECT_EQ(rig.care()["water"]["every_minutes"], 105);
}

TEST(CareSettingsView, MinutesRowResetLinkFollowsTheDefault) {
    Rig rig(json{{"water", {{"every_minutes", 60}}}});
    auto* reset = rig.block("care-water")->findChild<VelmorInkLink*>("reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), "Reset to 90 min");
    rig.stepper("care-water", "every_minutes")->up()->click();
    EXPECT_EQ(rig.care()["water"]["every_minutes"], 65);
    rig.settle();
    rig.block("care-water")->findChild<VelmorInkLink*>("reset")->click();
    rig.settle();
    EXPECT_FALSE(rig.care()["water"].contains("every_minutes"));
    EXPECT_EQ(rig.stepper("care-water", "every_minutes")->text(), "90 min");
    EXPECT_EQ(rig.block("care-water")->findChild<VelmorInkLink*>("reset"), nullptr);
}

TEST(CareSettingsView, TimeRowsReadLooseTimesAndWriteTwoDigitTimes) {
    struct Case {
        const char* stored;
        const char* shown;
        bool up;
        const char* written;
    };
    const Case cases[] = {
        {"7:5", "07:05", true, "07:20"},
        {"24:00", "12:00", true, "12:15"},
        {"tea time", "12:00", false, "11:45"},
        {"00:00", "00:00", true, "00:15"},
    };
    for (const Case& c : cases) {
        Rig rig(json{{"lunch", {{"on", true}, {"from", c.stored}}}});
        CareStepper* from = rig.stepper("care-lunch", "from");
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(from->text(), c.shown) << c.stored;
        (c.up ? from->up() : from->down())->click();
        EXPECT_EQ(rig.care()["lunch"]["from"], c.written) << c.stored;
    }
}

TEST(CareSettingsView, MinutesOfTimeTexts) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"7:5", 425},  {"07:05", 425}, {"12::30", 750}, {"+1:+2", 62}, {"23:59", 1439},
        {"24:00", {}}, {"12:60", {}},  {"7", {}},       {"1:2:3", {}}, {"-1:00", {}},
        {" 7:05", {}}, {"7:05 ", {}},  {"", {}},        {"a:b", {}},   {"99999999999:00", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(VelmorCareSettings::minutesOf(text), want) << text;
}

TEST(CareSettingsView, HoldListIsRebuiltInTableOrder) {
    Rig rig(json{{"hold_in", {"focus", "call", "lunch-hour"}}});
    EXPECT_TRUE(rig.hold("call")->isChecked());
    EXPECT_TRUE(rig.hold("focus")->isChecked());
    EXPECT_FALSE(rig.hold("meeting")->isChecked());
    rig.hold("meeting")->click();
    EXPECT_EQ(rig.care()["hold_in"], json({"call", "meeting", "focus"}));
    rig.settle();
    rig.hold("call")->click();
    EXPECT_EQ(rig.care()["hold_in"], json({"meeting", "focus"}));
}

TEST(CareSettingsView, SwitchesWriteTheirItemAndShowTimingOnceOn) {
    Rig rig;
    rig.block("care-walk")->findChild<QCheckBox*>("itemSwitch")->click();
    EXPECT_EQ(rig.care()["walk"]["on"], true);
    rig.settle();
    ASSERT_NE(rig.block("care-walk")->findChild<QWidget*>("timing"), nullptr);
    EXPECT_EQ(rig.stepper("care-walk", "from")->text(), "15:00");
    EXPECT_EQ(rig.stepper("care-walk", "to")->text(), "18:00");
}

struct PrayerRig : Rig {
    explicit PrayerRig(json prayer, std::optional<std::string> engine = kEngine)
        : Rig({{"prayer", std::move(prayer)}}, std::move(engine)) {}
    QLabel* cityValue() const { return view->form()->findChild<QLabel*>("cityValue"); }
    QLineEdit* field() const { return view->form()->findChild<QLineEdit*>("cityField"); }
    QToolButton* methodMenu() const { return view->form()->findChild<QToolButton*>("methodMenu"); }
    QList<VelmorInkLink*> matches() const {
        return view->form()->findChild<QWidget*>("cityMatches")->findChildren<VelmorInkLink*>("cityMatch");
    }
    QString foot() const {
        QString all;
        for (QLabel* l : view->form()->findChild<QWidget*>("methodBlock")->findChildren<QLabel*>())
            all += l->text() + "\n";
        return all;
    }
};

TEST(CareSettingsView, PrayerBlockWithAnUnknownCityFallsBackToTheWorldLeague) {
    PrayerRig rig(json{{"on", true}, {"city", "Atlantis, XX"}});
    ASSERT_NE(rig.cityValue(), nullptr);
    EXPECT_EQ(rig.cityValue()->text(), "not set yet");
    EXPECT_EQ(rig.methodMenu()->text(), "Muslim World League");
    EXPECT_TRUE(rig.foot().contains("Default: the method most used in your city's country."));
    auto* asr = rig.view->form()->findChild<VelmorInkChoice*>("asrChoice");
    EXPECT_TRUE(asr->buttons()[0]->chosen());
    EXPECT_FALSE(asr->buttons()[1]->chosen());
    asr->buttons()[1]->click();
    EXPECT_EQ(rig.care()["prayer"]["asr"], "hanafi");
    EXPECT_EQ(rig.care()["prayer"]["city"], "Atlantis, XX");  // untouched
}

TEST(CareSettingsView, MethodMenuStoresAKeyAndItsFirstItemRemovesIt) {
    PrayerRig rig(json{{"on", true}, {"city", "Cairo, EG"}, {"method", "isna"}});
    EXPECT_EQ(rig.methodMenu()->text(), "Islamic Society of North America");
    EXPECT_TRUE(rig.foot().contains("You picked this method."));
    const auto actions = rig.methodMenu()->menu()->actions();
    ASSERT_GT(actions.size(), 3);
    EXPECT_TRUE(actions[0]->text().startsWith("The one most used in your city's country (Egyptian"));
    actions[0]->trigger();
    EXPECT_FALSE(rig.care()["prayer"].contains("method"));
    rig.settle();
    EXPECT_EQ(rig.methodMenu()->text(), "Egyptian General Authority of Survey");
    EXPECT_TRUE(rig.foot().contains("Default: the method most used in your city's country."));
    rig.methodMenu()->menu()->actions()[3]->trigger();  // after the divider: the second method
    EXPECT_EQ(rig.care()["prayer"]["method"], "isna");
}

TEST(CareSettingsView, TypingSuggestsCitiesAndAPickWritesNameAndCountry) {
    PrayerRig rig(json{{"on", true}});
    QTest::keyClicks(rig.field(), "cair");
    rig.settle();
    EXPECT_EQ(rig.writes, 0);
    const auto found = rig.matches();
    ASSERT_FALSE(found.empty());
    EXPECT_LE(found.size(), 6);
    EXPECT_TRUE(found.front()->text().startsWith("Cairo, "));
    found.front()->click();
    EXPECT_EQ(rig.care()["prayer"]["city"], "Cairo, EG");
    EXPECT_TRUE(rig.view->cityQuery().isEmpty());
    EXPECT_FALSE(rig.view->cityProblem());
    rig.settle();
    EXPECT_NE(rig.cityValue()->text(), "not set yet");
    EXPECT_TRUE(rig.matches().empty());
}

TEST(CareSettingsView, CityPicksThatFailSaySoInPlace) {
    {  // not in the list: nothing written, the text stays
        PrayerRig rig(json{{"on", true}});
        QTest::keyClicks(rig.field(), "Atlantis");
        QTest::keyClick(rig.field(), Qt::Key_Return);
        rig.settle();
        EXPECT_EQ(rig.writes, 0);
        EXPECT_EQ(rig.view->cityQuery(), "Atlantis");
        EXPECT_EQ(rig.field()->text(), "Atlantis");
        EXPECT_NE(rig.view->form()->findChild<VelmorInkNotice*>("cityProblem"), nullptr);
    }
    {  // refused by the model: its sentence shows, the field is emptied all the same
        PrayerRig rig(json{{"on", true}});
        rig.refuse = "Choose your Velmor folder first.";
        QTest::keyClicks(rig.field(), "Cairo");
        QTest::keyClick(rig.field(), Qt::Key_Return);
        rig.settle();
        EXPECT_EQ(rig.view->cityProblem(), QString("Choose your Velmor folder first."));
        EXPECT_TRUE(rig.field()->text().isEmpty());
    }
    {  // no city list at all
        PrayerRig rig(json{{"on", true}}, std::string("/nonexistent/engine"));
        EXPECT_NE(rig.view->form()->findChild<VelmorInkNotice*>("noCityList"), nullptr);
        QTest::keyClicks(rig.field(), "Cairo");
        rig.settle();
        EXPECT_TRUE(rig.matches().empty());
        QTest::keyClick(rig.field(), Qt::Key_Return);
        EXPECT_EQ(rig.writes, 0);
    }
}

}  // namespace
}  // namespace velmor
