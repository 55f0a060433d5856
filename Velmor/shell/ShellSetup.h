#pragma once
// First-run setup, the settings page and the director's models put together from the shell's
// objects: the seams of each filled from the runner bridge, the user's folder, the settings file,
// the grants and the sheet. Made after every part whose section or step it shows. The shell owns
// it. Main thread.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Velmor/setup/DirectorVerbs.h"
#include "Velmor/setup/SetupProblems.h"
#include "Velmor/sheet/VelmorPage.h"

class QSettings;

namespace velmor {

class DesktopOpen;
class Places;
class VelmorCalendar;
class VelmorChatModel;
class VelmorConfig;
class VelmorFolder;
class VelmorHelperLink;
class VelmorManualModel;
class VelmorOrdersModel;
class VelmorPlaces;
class VelmorSettingsVisit;
class SetupSystemCheck;
class VelmorSetup;
class VelmorSkillsModel;
class VelmorStore;
class VelmorTodayModel;
struct RunnerBridge;

class ShellSetup {
public:
    using Factory = std::function<QWidget*(QWidget*)>;
    struct Deps {
        QSettings& settings;
        const Places& places;
        RunnerBridge& runner;
        VelmorFolder& folder;
        VelmorPlaces& projectPlaces;
        VelmorConfig& config;
        // Opens the update page in the person's browser.
        DesktopOpen& desktop;
        // The calendar reader: its state in the settings page's calendar line, asked afresh when
        // the page shows, and its look-up when reading is switched on.
        VelmorCalendar& calendar;
        // The summary store: read again soon, and read again at once.
        VelmorStore& store;
        // The helper link: the settings page's "Your add-ons" follows its pairing.
        VelmorHelperLink& link;
        // The chat model: its login shows under Your AI, and it answers for the runner's version.
        VelmorChatModel& chat;
        // The manual the settings page shows; the chat reads it too.
        VelmorManualModel& manual;
        // The settings visits: the settings views load once more on each.
        VelmorSettingsVisit& visit;
        // The first Today's step writes through the Today model, and opens its page when done.
        VelmorTodayModel& today;
        std::function<void()> openToday;
        // The sheet on a page, grown, and the island opened on the sheet.
        std::function<void(const std::string& page)> showPage;
        std::function<void()> openSheet;
        // The settings page's sections that their owners make: the floating character's, the
        // reminders', the care block and "Your add-ons" (the helper's add-on switches, shown while
        // the helper link is paired).
        Factory floatingSection;
        Factory remindersSection;
        Factory careSection;
        Factory addOnsSection;
        // Brings the limits page up over the settings page.
        std::function<void(QWidget* over)> showLimits;
        // The settings file that could not be read at start, said as a sentence, until the person
        // chooses to start from defaults; that choice.
        std::function<std::optional<std::string>()> settingsUnread;
        std::function<void()> startFromDefaults;
    };

    explicit ShellSetup(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_deps; }
    ~ShellSetup();

    // The verbs of the director's models (the manual, the orders, the skills), ready once the
    // runner takes them and a folder is chosen.
    static DirectorVerbs directorVerbs(RunnerBridge& runner, VelmorFolder& folder);

    VelmorSetup& setup() const { return *m_setup; }
    // The sheet's setup and settings pages; null for any other page.
    QWidget* page(VelmorPage page, QWidget* parent);

    // The open setup problems, from what is known now (nothing here waits on the system), and
    // their fixes. The island's home row and the Schedule page's helper line read them too.
    SetupProblems::Facts problemFacts() const;
    std::vector<SetupProblems::Line> problemLines(bool helperOnly) const;
    void fixProblem(SetupProblems::Fix fix);
    // The look at this system's tools and notification server; ask() it where the lines show.
    SetupSystemCheck& systemCheck() const { return *m_systemCheck; }
    // The Schedule page's helper line, with its fix.
    QWidget* helperLine(QWidget* parent);

private:
    static bool directorReady(RunnerBridge& runner, VelmorFolder& folder);

    Deps m_deps;
    std::unique_ptr<SetupSystemCheck> m_systemCheck;
    std::unique_ptr<VelmorSetup> m_setup;
    std::unique_ptr<VelmorOrdersModel> m_orders;
    std::unique_ptr<VelmorSkillsModel> m_skills;
};

}  // namespace velmor
