// The settings page with the neighbours' sections it is given: the floating character's and the
// reminders' blocks sit in their place in the page's order, and a change in them is stored at once.
// Which folder is in use decides whether the director's sections show.
#include <gtest/gtest.h>

#include <unicode/timezone.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <map>

#include "Velmor/characterview/VelmorFloatingSettings.h"
#include "Velmor/characterview/VelmorFloatingSettingsView.h"
#include "Velmor/core/FakeClock.h"
#include "Velmor/core/GrantsAccess.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/filesview/VelmorFolderList.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/reminders/ReminderRecords.h"
#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/remindersview/VelmorReminderSettings.h"
#include "Velmor/runner/VelmorGrants.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/VelmorHistorySection.h"
#include "Velmor/setupview/VelmorSettingsPage.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "Velmor/ui/VelmorInkSection.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/app/setup/SetupFixture.h"
#include "tests/gui/PlainLabelWatch.h"
#include "tests/gui/TextRoom.h"
#include "tests/support/DirectConfigFile.h"

namespace velmor::test {
namespace {

// Builds a settings page over a folder, its config and the reminder records, drives it through its
// own switches and buttons, and checks both what it shows and what was stored. SetUp makes the
// shared objects; a test may first put a function in more to replace parts, then calls make, which
// builds the page and lets events run. Later changes reach the kept page through config or
// captured state, often followed by refresh, and titles reports the visible sections. A second
// make replaces the page, so widget pointers found earlier are dead. The history section and the
// fileLine text are tested without a page.
class NoGrants : public GrantsAccess {
public:
    bool isGrantKey(const std::string&) const override { return false; }
    std::optional<nlohmann::json> value(const std::string&) const override { return std::nullopt; }
    void set(const std::string&, const std::optional<nlohmann::json>&) override {}
};

class SettingsSectionsTest : public SetupFixture {
protected:
    // The base fixture goes first, since everything here is built on its settings, root, home and
    // top. After that each object follows the ones it is handed: config needs folderModel, places
    // needs both, and moment needs records. Keep that order when adding a part.
    void SetUp() override {
        SetupFixture::SetUp();
        folderModel = std::make_unique<VelmorFolder>(settings.get(), root + "/support", home, PanelRun{});
        config = std::make_unique<VelmorConfig>(folderModel.get(), &files, &grants);
        places = std::make_unique<VelmorPlaces>(folderModel.get(), settings.get(), &files, *config, home,
                                                nullptr, PanelRun{});
        // The folder is put in use after config and places exist, so both meet it as a change and
        // do not find it at construction.
        folderModel->use(top, false, std::nullopt);
        records = std::make_unique<ReminderRecords>(settings.get());
        VelmorReminderMoment::Deps c;
        // The time is a fixed number, so nothing the reminders block says can vary with the hour
        // the test runs.
        c.now = [] { return 1.8e9; };
        c.log = [](const std::string&) {};
        // clone() returns a new object the caller must delete, so each call wraps its own copy and
        // the fixture keeps zone for the next call.
        moment = std::make_unique<VelmorReminderMoment>(
            &fakeClock, records.get(), [this] { return std::unique_ptr<icu::TimeZone>(zone->clone()); }, c);
        floating = std::make_unique<VelmorFloatingSettings>(*settings);
    }
    // The page goes first because its sections were handed raw pointers to floating, records,
    // moment and config. The moment goes before records, whose pointer it was given, and the base
    // fixture comes last because it holds the settings these objects were built on.
    void TearDown() override {
        page.reset();
        moment.reset();
        records.reset();
        floating.reset();
        config.reset();
        places.reset();
        folderModel.reset();
        SetupFixture::TearDown();
    }

    // Fills the parts with the fixture's objects, lets more change them, and shows the page. The
    // three flags are copied into the answers, so they stay fixed for this page unless more
    // replaces those functions. The returned reference lasts until the next make or TearDown. The
    // new page is built before the old one is deleted, so for a moment both exist over the same
    // models and the same visit.
    VelmorSettingsPage& make(bool chosen, bool demo, bool runnerReady) {
        VelmorSettingsPage::Deps parts;
        parts.config = config.get();
        parts.manual = &manual;
        parts.orders = &orders;
        parts.skills = &skills;
        parts.visit = &visit;
        parts.folderChosen = [chosen] { return chosen; };
        parts.isDemo = [demo] { return demo; };
        parts.directorReady = [runnerReady] { return runnerReady; };
        parts.version = "1.0";
        parts.floating = [this](QWidget* p) -> QWidget* {
            VelmorFloatingSettingsView::Deps d;
            d.settings = floating.get();
            return new VelmorFloatingSettingsView(d, p);
        };
        parts.reminders = [this](QWidget* p) -> QWidget* {
            return new VelmorReminderSettings(records.get(), moment.get(), p);
        };
        // Runs after the defaults are set, so a test can override any of them, and before the page
        // is built, since the page is given the parts as they stand then.
        if (more) more(parts);
        page = std::make_unique<VelmorSettingsPage>(parts);
        page->resize(760, 900);
        page->show();
        // One turn may post further layout or show events, so a few turns are run before a test
        // looks at visibility or geometry.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        return *page;
    }

    // Names are read from the object names, so "section Reminders" gives "Reminders". isVisibleTo
    // asks whether a section would show with the page, so one scrolled out of view still counts
    // while a hidden one does not. The order is that of the object tree, not of positions on the
    // screen.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (auto* s : page->findChildren<VelmorInkSection*>())
            if (s->isVisibleTo(page.get()))
                out.push_back(s->objectName().mid(QString("section ").size()).toStdString());
        return out;
    }

    DirectConfigFile files;
    NoGrants grants;
    std::unique_ptr<VelmorFolder> folderModel;
    std::unique_ptr<VelmorConfig> config;
    std::unique_ptr<VelmorPlaces> places;
    FakeClock fakeClock;
    std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::createTimeZone("Etc/UTC")};
    std::unique_ptr<ReminderRecords> records;
    std::unique_ptr<VelmorReminderMoment> moment;
    std::unique_ptr<VelmorFloatingSettings> floating;
    // Verbs with no function set. It stands before the three models because members are built in
    // the order they are declared, and each model is given it.
    DirectorVerbs none;
    VelmorManualModel manual{none};
    VelmorOrdersModel orders{none};
    VelmorSkillsModel skills{none};
    VelmorSettingsVisit visit;
    // Empty unless a test sets it. It stays set between calls to make, so a test that builds a
    // second page with other parts has to assign it again.
    std::function<void(VelmorSettingsPage::Deps&)> more;
    std::unique_ptr<VelmorSettingsPage> page;
};

TEST_F(SettingsSectionsTest, FloatingAndRemindersSitInOrderAndSaveAtOnce) {
    make(true, false, true);
    const auto shown = titles();
    const std::vector<std::string> order = {
        "Velmor on the screen", "Reminders", "Standing orders", "Your skills",
        "What Velmor reads",    "Your week", "Advanced",        "Velmor 1.0"};
    std::size_t at = 0;
    // Matches order as a subsequence: at moves on when the awaited title turns up, so other
    // sections may stand between. With "Reminders" missing, at stops at 1 even if all the later
    // titles are there, and the message names "Reminders". A title that comes too early is passed
    // over and also leaves at short.
    for (const auto& title : shown)
        if (at < order.size() && title == order[at]) ++at;
    EXPECT_EQ(at, order.size()) << "sections out of order or missing; first missing: "
                                << (at < order.size() ? order[at] : "");

    auto* view = page->findChild<VelmorFloatingSettingsView*>();
    ASSERT_NE(view, nullptr) << "the floating character's block is drawn in its slot";
    EXPECT_TRUE(view->isVisible());
    view->onSwitch()->click();
    // The fallback is true, so this passes just when the click really stored false; a click that
    // stored nothing would read as true.
    EXPECT_FALSE(settings->value(defaults::kFloatingOn, true).toBool());

    auto* reminders = page->findChild<VelmorReminderSettings*>();
    ASSERT_NE(reminders, nullptr);
    EXPECT_TRUE(reminders->isVisible());
    reminders->soundSwitch()->click();
    EXPECT_FALSE(records->soundOn());
    EXPECT_TRUE(records->enabled()) << "one switch changes one setting";
}

// A neighbour's section whose owner is not running (its factory gives null) stays out, as the
// others do, with no words about a version.
TEST_F(SettingsSectionsTest, AFloatingSectionWithoutItsOwnerStaysOut) {
    // The factory is present but returns null, which is a different case from a part that was not
    // set at all. The page has to leave out the title as well as the block, and the reminders
    // beside it must remain.
    more = [](VelmorSettingsPage::Deps& parts) {
        parts.floating = [](QWidget*) -> QWidget* { return nullptr; };
    };
    make(true, false, true);
    const auto shown = titles();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Velmor on the screen"), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Reminders"), 1);
    for (auto* label : page->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("not part of this")) << label->text().toStdString();
}

// "Check for updates" on a desktop with no browser: the page says so instead of doing nothing.
TEST_F(SettingsSectionsTest, CheckForUpdatesSaysWhenNothingOpenedThePage) {
    // While answer holds a text, the fake reports a refusal before the click returns. Once it is
    // reset the fake calls nothing back, which stands for a page that opened.
    std::optional<std::string> answer =
        std::string("No web browser on this computer opened the update page: x");
    int asked = 0;
    more = [&](VelmorSettingsPage::Deps& parts) {
        parts.checkForUpdates = [&](std::function<void(const std::string&)> refused) {
            ++asked;
            if (answer) refused(*answer);
        };
    };
    VelmorSettingsPage& p = make(true, false, true);
    auto* link = p.findChild<QWidget*>("checkForUpdates");
    auto* line = p.findChild<QLabel*>("updatesNotOpened");
    ASSERT_TRUE(link && line);
    EXPECT_FALSE(line->isVisible());
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text().toStdString(), *answer);
    answer.reset();
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    // The second click brings no refusal, so the line left by the first must be gone; otherwise an
    // old failure would stand beside a page that opened.
    EXPECT_FALSE(line->isVisible());
}

TEST_F(SettingsSectionsTest, DirectorSectionsOnlyForTheUsersOwnFolderAndAReadyRunner) {
    // In these rows director is chosen and not demo and ready, while folderRows is chosen and not
    // demo. The second row tells them apart: without the verbs "Advanced" stays and "Standing
    // orders" goes. The last two rows have a ready runner, which alone must bring neither. The
    // floating and reminders sections are expected in all four.
    struct Case {
        const char* what;
        bool chosen, demo, ready;
        bool director, folderRows;
    } cases[] = {
        {"own folder, runner ready", true, false, true, true, true},
        {"own folder, runner without the verbs", true, false, false, false, true},
        {"demo folder", true, true, true, false, false},
        {"no folder", false, false, true, false, false},
    };
    for (const auto& c : cases) {
        make(c.chosen, c.demo, c.ready);
        const auto shown = titles();
        auto has = [&](const char* t) { return std::find(shown.begin(), shown.end(), t) != shown.end(); };
        EXPECT_EQ(has("Standing orders"), c.director) << c.what;
        EXPECT_EQ(has("What Velmor can't promise"), c.director) << c.what;
        EXPECT_EQ(has("Advanced"), c.folderRows) << c.what;
        EXPECT_TRUE(has("Velmor on the screen") && has("Reminders")) << c.what;
    }
}

// The history switch writes the folder's key, runs the runner's history verb and says what came of it.
TEST_F(SettingsSectionsTest, HistorySwitchRunsTheVerbAndShowsItsOutcome) {
    // Declared before history and view so that it outlives them: history holds work for its
    // runner, and view is built on history. Locals are destroyed in reverse order.
    Bridge b;
    b.top = top;
    VelmorHistory history(*b.runner);
    VelmorHistorySection view(*config, history);
    view.show();
    auto* toggle = view.findChild<QCheckBox*>("historyCommit");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(view.findChild<QWidget*>("historyLine"));

    // The exit code and the refusal text together choose the line. A refusal with "3" means a
    // history is there already and reads as good news, while "1" reads as a failure. That line is
    // matched by its beginning, as the reason follows the colon.
    struct Case {
        const char* refuse;
        const char* exit;
        const char* line;  // how the line begins
    } cases[] = {
        {nullptr, "0", "History started: your data folder now keeps every change."},
        {"the data folder already keeps a history", "3", "Your data folder already keeps a history."},
        {"disk full", "1", "The history could not start: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The whole script is replaced, so a refusal from the case before cannot leak into this
        // one.
        b.script = {{"FAKE_REPLY_history_on", ""}, {"FAKE_EXIT_history_on", c.exit}};
        if (c.refuse) b.script["FAKE_REFUSE_history_on"] = c.refuse;
        // Puts the key back through config, not through the switch. The switch must follow by
        // itself, and the click below then turns it on again and starts a new run.
        config->set("commit", false);
        EXPECT_FALSE(toggle->isChecked());
        toggle->click();
        EXPECT_EQ(config->boolValue("commit"), true);
        ASSERT_TRUE(::velmor::test::waitFor(
            [&] {
                // All lines of this name are searched and hidden ones skipped, because a line from
                // an earlier case may still exist. The text is looked up anew on each poll, since
                // the verb's answer comes later than the click.
                for (auto* line : view.findChildren<VelmorInkNotice*>("historyLine")) {
                    if (!line->isVisibleTo(&view)) continue;
                    for (auto* l : line->findChildren<QLabel*>())
                        if (l->text().startsWith(c.line)) return true;
                }
                return false;
            },
            20000));
        // The switch shows the stored key and not the outcome, so it stays on even after the run
        // that ended with "1".
        EXPECT_TRUE(toggle->isChecked());
    }
}

// What the reads section asks about the computer, and the line when the file asks for other grants.
TEST_F(SettingsSectionsTest, WorkComputerAnswerDrivesTheSensitiveAdviceAndNoneRemovesTheKey) {
    auto& page = make(true, false, true);
    auto* work = page.findChild<VelmorInkChoice*>("workComputer");
    auto* sensitive = page.findChild<VelmorInkChoice*>("sensitiveDomains");
    ASSERT_TRUE(work && sensitive);
    // Finds the advice by its opening words each time it is called, so it still works if the page
    // draws its labels again. With no match it gives an empty string, and the contains checks then
    // fail.
    const auto adviceShown = [&] {
        for (auto* l : page.findChildren<QLabel*>("rowAdvice"))
            if (l->text().startsWith("Default: follows the answer above")) return l->text();
        return QString();
    };
    EXPECT_TRUE(adviceShown().contains("so now kept out (a work computer, or not answered yet)."));
    const auto pick = [&](VelmorInkChoice* choice, const QString& label) {
        // Returns straight after the click, so the loop does not go on through a list of buttons
        // the click may have changed. A label that is not found fails the test but does not stop
        // it.
        for (auto* b : choice->findChildren<VelmorInkChoiceButton*>())
            if (b->text() == label) {
                b->click();
                QApplication::processEvents();
                return;
            }
        ADD_FAILURE() << label.toStdString();
    };
    pick(work, "No, it is mine");
    EXPECT_EQ(config->boolValue("work_computer"), false);
    EXPECT_TRUE(adviceShown().contains("so now kept (a personal computer)."));
    pick(sensitive, "Keep them out");
    EXPECT_EQ(config->boolValue("sensitive_domains"), false);
    pick(sensitive, "Follow the answer above");
    // Following the other answer means the key is absent, not that it holds some third value. The
    // same goes for "Not answered" below, and with that key gone the advice returns to its first
    // wording.
    EXPECT_FALSE(config->values().contains("sensitive_domains"));
    pick(work, "Not answered");
    EXPECT_FALSE(config->values().contains("work_computer"));
    EXPECT_TRUE(adviceShown().contains("kept out (a work computer, or not answered yet)"));
}

// The page is made once and kept: its sections follow the folder, the runner's verbs and the helper
// link as they change, without a page of their own.
TEST_F(SettingsSectionsTest, SectionsFollowTheFolderTheRunnerAndTheLinkOnOnePage) {
    struct World {
        bool chosen = false, demo = false, ready = false, paired = false;
    };
    // The page's functions and the test share this one object, so writing to it changes what the
    // page hears at its next refresh. The shared pointer also keeps it alive after the test body
    // ends, because the page lives on until TearDown.
    auto world = std::make_shared<World>();
    more = [world](VelmorSettingsPage::Deps& parts) {
        parts.folderChosen = [world] { return world->chosen; };
        parts.isDemo = [world] { return world->demo; };
        parts.directorReady = [world] { return world->ready; };
        parts.linkPaired = [world] { return world->paired; };
        parts.addOns = [](QWidget* parent) -> QWidget* {
            return ::velmor::test::plainLabel("the add-on switches", parent);
        };
    };
    // The three flags have no effect here: more replaces the functions made from them.
    make(false, false, false);
    const char* none = "Choose your Velmor folder first: these settings live in it.";
    const char* zazo = "This is Zazo's made-up folder: its settings are not yours to change here.";
    // The steps run in order on one page, so each also checks that the state before it was
    // cleared. The first has the runner ready and the helper paired but no folder, and still
    // expects just the note. The last goes from Zazo's folder back to an own folder, so the note
    // must go and the sections return.
    struct Step {
        const char* what;
        World world;
        bool director, folderRows, addOns;
        const char* note;  // the line in place of the folder's sections, if any
    } steps[] = {
        {"no folder yet", {false, false, true, true}, false, false, false, none},
        {"a folder chosen in setup", {true, false, false, false}, false, true, false, nullptr},
        {"the runner takes the verbs", {true, false, true, false}, true, true, false, nullptr},
        {"the helper pairs", {true, false, true, true}, true, true, true, nullptr},
        {"Zazo's folder", {true, true, true, true}, false, false, false, zazo},
        {"the helper stops", {true, false, true, false}, true, true, false, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        *world = step.world;
        page->refresh();
        QApplication::processEvents();
        const auto shown = titles();
        // Counts and does not just search, so a section drawn twice after a refresh fails as
        // surely as a missing one.
        auto has = [&](const char* t) { return std::count(shown.begin(), shown.end(), std::string(t)); };
        EXPECT_EQ(has("Standing orders") == 1, step.director);
        EXPECT_EQ(has("Advanced") == 1, step.folderRows);
        EXPECT_EQ(has("Your week") == 1, step.folderRows);
        EXPECT_EQ(has("Your add-ons") == 1, step.addOns);
        EXPECT_EQ(has("What Velmor reads"), 1) << "the section or the line in its place, once";
        // The label is expected to exist at every step and to be hidden when there is nothing to
        // say, so its absence is an error here and not a pass.
        auto* note = page->findChild<QLabel*>("folderNote");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisibleTo(page.get()), step.note != nullptr);
        if (step.note) {
            EXPECT_EQ(note->text().toStdString(), step.note);
        }
    }
}

// "What Velmor reads" lists the project folders in the compact list; the week ends on a day the
// settings file takes, Thursday to Sunday.
TEST_F(SettingsSectionsTest, ReadsListProjectFoldersAndTheWeekEndsThursdayToSunday) {
    more = [this](VelmorSettingsPage::Deps& parts) {
        parts.projectFolders = [this](QWidget* parent) -> QWidget* {
            return new VelmorFolderList(true, *places, parent);
        };
    };
    auto& page = make(true, false, true);
    auto* folders = page.findChild<QWidget*>("projectFolders");
    ASSERT_NE(folders, nullptr);
    EXPECT_TRUE(folders->isVisibleTo(&page));
    auto* list = folders->findChild<VelmorFolderList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->compact());
    bool labelled = false;
    for (auto* l : folders->findChildren<QLabel*>()) labelled = labelled || l->text() == "Project folders";
    EXPECT_TRUE(labelled);

    auto* week = page.findChild<VelmorInkChoice*>("weekEnds");
    ASSERT_NE(week, nullptr);
    QStringList days;
    for (auto* b : week->buttons()) days << b->text();
    EXPECT_EQ(days, (QStringList{"Thursday", "Friday", "Saturday", "Sunday"}));
    bool said = false;
    for (auto* l : page.findChildren<QLabel*>())
        said = said || l->text() ==
                           "Default: Thursday. The weekly review runs that evening, at 8 pm. Pick the "
                           "day your week ends.";
    EXPECT_TRUE(said);
    week->buttons().back()->click();
    QApplication::processEvents();
    // The button reads "Sunday" but the file takes the lower-case name. The empty fallback makes a
    // missing key fail. The loop below then checks that the choice moved, with the other three
    // days no longer chosen.
    EXPECT_EQ(config->values().value("week_ends", ""), "sunday");
    for (auto* b : week->buttons()) EXPECT_EQ(b->chosen(), b->text() == "Sunday") << b->text().toStdString();
}

// The calendar switch asks at once when switched on, and the line under it follows the permission
// only while reading the calendar is on.
TEST_F(SettingsSectionsTest, CalendarLineFollowsTheSwitchAndThePermission) {
    using State = VelmorSettingsPage::CalendarState;
    // Shared pointers, because the page keeps the functions that use them after this body returns.
    // The fake request sets Allowed before it returns, so the line can be checked right after the
    // click.
    auto state = std::make_shared<State>(State::NotAsked);
    auto asked = std::make_shared<int>(0);
    more = [state, asked](VelmorSettingsPage::Deps& parts) {
        parts.calendarState = [state] { return *state; };
        parts.calendarRequest = [state, asked] {
            ++*asked;
            *state = State::Allowed;
        };
    };
    auto& page = make(true, false, true);
    auto* toggle = page.findChild<QCheckBox*>("readCalendar");
    auto* line = page.findChild<QWidget*>("calendarLine");
    ASSERT_TRUE(toggle && line);
    // Gives the text under the switch and whether it comes with a button. A notice is looked for
    // first, and labels of 30 characters or fewer are passed over so that the sentence is found
    // and not a short caption. Failing that, a visible plain label counts, without a button. It
    // captures line by reference, so pointing line at another page's widget redirects it.
    const auto shown = [&]() -> std::pair<QString, bool> {
        QApplication::processEvents();
        for (auto* n : line->findChildren<VelmorInkNotice*>()) {
            if (!n->isVisibleTo(line)) continue;
            for (auto* l : n->findChildren<QLabel*>())
                if (l->text().size() > 30) return {l->text(), n->button() != nullptr};
        }
        for (auto* l : line->findChildren<QLabel*>())
            if (l->isVisibleTo(line)) return {l->text(), false};
        return {};
    };
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(line->isVisibleTo(&page)) << "off: no line whatever the permission";

    // Not asked yet: the line offers the question, and clicking it asks.
    config->set("read_calendar", true);
    page.refresh();
    EXPECT_TRUE(line->isVisibleTo(&page));
    EXPECT_EQ(shown(), std::make_pair(QString("Your desktop will ask once: click Allow, so Velmor can see "
                                              "today's calendar."),
                                      true));
    config->set("read_calendar", false);
    page.refresh();
    EXPECT_FALSE(line->isVisibleTo(&page));

    // Switching on stores the key and asks once; switching off asks nothing.
    toggle->click();
    EXPECT_EQ(config->boolValue("read_calendar"), true);
    // Exactly one also shows that setting the key through config and refreshing, as done above,
    // asked nothing: the question belongs to the person's click.
    EXPECT_EQ(*asked, 1);
    EXPECT_EQ(shown().first, "Calendar allowed. Today shows your day.");
    toggle->click();
    EXPECT_EQ(config->boolValue("read_calendar"), false);
    EXPECT_EQ(*asked, 1);

    // With no calendar service there is nothing to ask and no settings to send the person to.
    more = [](VelmorSettingsPage::Deps&) {};
    auto& bare = make(true, false, true);
    config->set("read_calendar", true);
    bare.refresh();
    // The old line was deleted with the first page when make replaced it, so it has to be found
    // again before shown may be called. The old toggle is dead for the same reason.
    line = bare.findChild<QWidget*>("calendarLine");
    EXPECT_EQ(shown(),
              std::make_pair(QString("No calendar service answered, so Velmor has nothing to read for "
                                     "Today. Velmor reads the calendars and task lists of "
                                     "evolution-data-server, where GNOME Calendar and Evolution keep "
                                     "them."),
                             false));
}

// Under Your AI: the login the chat last saw, with a warning only when it is not the expected one.
TEST_F(SettingsSectionsTest, SignedInRowShowsTheLoginAndWarnsOnlyWhenUnexpected) {
    auto seen = std::make_shared<std::optional<VelmorSettingsPage::SignedIn>>();
    more = [seen](VelmorSettingsPage::Deps& parts) {
        parts.yourAI = [](QWidget* p) { return new QWidget(p); };
        parts.signedIn = [seen] { return *seen; };
    };
    auto& page = make(true, false, true);
    auto* row = page.findChild<VelmorInkRow*>("signedInRow");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isVisibleTo(&page)) << "no login seen yet";
    struct Case {
        // The second login holds markup on purpose: shown as rich text it would lose its tags, so
        // the label must keep the characters as they are and be set to plain text.
        const char* login;
        bool expected;
    } cases[] = {{"you@example.com · no API key", true}, {"<b>other</b>@example.com", false}};
    for (const auto& c : cases) {
        *seen = VelmorSettingsPage::SignedIn{c.login, c.expected};
        page.refresh();
        EXPECT_TRUE(row->isVisibleTo(&page)) << c.login;
        auto* who = page.findChild<QLabel*>("signedInAs");
        EXPECT_EQ(who->text(), QString::fromUtf8(c.login));
        EXPECT_EQ(who->textFormat(), Qt::PlainText) << "a login is shown as text, never as markup";
        EXPECT_EQ(row->advice()->isVisibleTo(&page), !c.expected) << c.login;
    }
    *seen = std::nullopt;
    page.refresh();
    EXPECT_FALSE(row->isVisibleTo(&page));
}

TEST(SettingsFileLine, NamesDifferingGrantsInTheKeysOrder) {
    EXPECT_EQ(VelmorSettingsPage::fileLine({}), QString());
    EXPECT_EQ(VelmorSettingsPage::fileLine({"no_such_key"}), QString());
    // The keys go in as calendar, then sessions, and the names come out as sessions, then
    // calendar: the order is the line's own and not the caller's. A key without a name adds
    // nothing, so "no_such_key" alone gives an empty line, just as no keys do.
    const QString both = VelmorSettingsPage::fileLine({"read_calendar", "read_sessions"});
    const auto& names = VelmorGrants::names();
    EXPECT_EQ(
        both,
        "Your settings file asks for something else: " + QString::fromStdString(names.at("read_sessions")) +
            ", " + QString::fromStdString(names.at("read_calendar")) +
            ". Velmor keeps the safe defaults until you say so, because the AI can write that file "
            "too.");
}

}  // namespace
}  // namespace velmor::test

#include "Velmor/chatview/VelmorAddOnSwitchesView.h"
#include "Velmor/scheduleview/VelmorSmallSwitch.h"
#include "tests/app/chat/ChatFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor::test {
namespace {

// "Your add-ons" stands only while the helper is paired, and comes back afresh.
TEST_F(SettingsSectionsTest, YourAddOnsFollowsThePairedHelper) {
    FakeChatLink link;
    link.serverList = nlohmann::json::array({{{"server", "notes"}, {"askEachCall", true}}});
    VelmorAddOnSwitchesView* view = nullptr;
    more = [&](VelmorSettingsPage::Deps& parts) {
        parts.addOns = [&](QWidget* p) {
            view = new VelmorAddOnSwitchesView(link, p);
            return static_cast<QWidget*>(view);
        };
    };
    make(true, false, true);
    // Looks the section up at each call, because the later make replaces the page and a kept
    // pointer would be dead.
    auto section = [&] { return page->findChild<VelmorInkSection*>("section Your add-ons"); };
    ASSERT_TRUE(section());
    ASSERT_TRUE(view);
    EXPECT_TRUE(section()->isVisible());
    ASSERT_TRUE(view->switchOf("notes"));
    EXPECT_TRUE(view->switchOf("notes")->isVisible());

    view->setPaired(false);
    EXPECT_FALSE(section()->isVisible());  // title and all
    // The list is emptied while the helper is unpaired, so when it pairs again an old "notes" row
    // would show that the view had kept its rows and not read the list again.
    link.serverList = nlohmann::json::array();
    view->setPaired(true);
    EXPECT_TRUE(section()->isVisible());
    EXPECT_FALSE(view->switchOf("notes"));  // the list read again, not the old rows
    EXPECT_EQ(view->statusLine()->text(), "None yet. An add-on shows here after your AI uses it in Velmor.");

    // Without a folder of the person's own, the section does not show, paired or not.
    make(true, true, true);
    // Either outcome will do: the section was not built at all, or it was built and is hidden.
    EXPECT_TRUE(!section() || !section()->isVisibleTo(page.get()));
}

// The page as narrow as a small screen leaves it (683 x 384 points, 640 x 360): each row's switch or
// choice stands inside the page, below its words where they cannot stand side by side, and each
// text keeps its room. The page scrolls only up and down.
TEST_F(SettingsSectionsTest, NarrowPagesKeepEveryControlInsideAndEveryTextWhole) {
    more = [this](VelmorSettingsPage::Deps& parts) {
        parts.projectFolders = [this](QWidget* p) -> QWidget* {
            return new VelmorFolderList(true, *places, p);
        };
    };
    make(true, false, true);
    for (int width : {760, 503, 460}) {
        page->resize(width, 380);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        // Each helper returns the offenders by name, so comparing with an empty list prints which
        // control or text failed, and the width follows.
        EXPECT_EQ(controlsOutOfReach(page.get()), std::vector<std::string>{}) << width;
        EXPECT_EQ(textsShortOfRoom(page.get()), std::vector<std::string>{}) << width;
    }
    // Wide, a choice stands beside its words; narrow, below them.
    auto* sensitive = page->findChild<VelmorInkChoice*>("sensitiveDomains");
    ASSERT_TRUE(sensitive);
    auto* row = qobject_cast<VelmorInkRow*>(sensitive->parentWidget());
    ASSERT_TRUE(row);
    page->resize(760, 380);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // right() is the label's last pixel column, x + width - 1. A label at 0 and 300 wide gives
    // 299, so a choice at 300 passes and one at 299, which overlaps it, fails. bottom() below
    // works the same way for rows.
    EXPECT_GT(sensitive->x(), row->label()->geometry().right());
    page->resize(460, 380);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_GT(sensitive->y(), row->advice()->geometry().bottom());
}

}  // namespace
}  // namespace velmor::test
