#pragma once
// First-run setup, the settings page and the director's models put together from the shell's
// objects: the seams of each filled from the runner bridge, the user's folder, the settings file,
// the grants and the sheet. The shell owns it. Main thread.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
struct ShellServices;

class ShellSetup {
public:
    struct Deps {
        QSettings& settings;
        Places& places;
        RunnerBridge& runner;
        VelmorFolder& folder;
        VelmorPlaces& projectPlaces;
        VelmorConfig& config;
        ShellServices& services;
        // Opens the update page in the person's browser.
        DesktopOpen& desktop;
        // The calendar reader: its state in the settings page's calendar line, asked afresh when
        // the page shows, and its look-up when reading is switched on.
        VelmorCalendar& calendar;
        // The summary store: read again soon, and read again at once.
        VelmorStore& store;
        // The helper link: the settings page's "Your add-ons" follows its pairing.
        VelmorHelperLink& link;
    };

    explicit ShellSetup(Deps deps);
    ~ShellSetup();

    VelmorSetup& setup() const { return *m_setup; }
    VelmorManualModel& manual() const { return *m_manual; }
    // The sheet's setup and settings pages; null for any other page.
    QWidget* page(VelmorPage page, QWidget* parent);
    // The settings page's sections that their owners make: the floating character's and the
    // reminders'. A factory may give null while its owner is not running.
    using Factory = std::function<QWidget*(QWidget*)>;
    void setSections(Factory floating, Factory reminders);
    void setCareSection(Factory care) { m_careSection = std::move(care); }
    // "Your add-ons": the helper's add-on switches, shown while the helper link is paired.
    void setAddOnsSection(Factory addOns) { m_addOnsSection = std::move(addOns); }
    // The first Today's step writes through the Today model and opens its page when done.
    void setToday(VelmorTodayModel* today, std::function<void()> openToday) {
        m_today = today;
        m_openToday = std::move(openToday);
    }
    // The chat model: its login shows under Your AI. Made after setup, since the chat reads the
    // setup's manual as it is made; until set, the runner files answer for it.
    void setChat(VelmorChatModel& chat) { m_chat = &chat; }
    // Brings the limits page up over the settings page.
    void setLimits(std::function<void(QWidget* over)> show) { m_limits = std::move(show); }

    // The open setup problems, from what is known now (nothing here waits on the system), and
    // their fixes. The island's home row and the Schedule page's helper line read them too.
    SetupProblems::Facts problemFacts() const;
    std::vector<SetupProblems::Line> problemLines(bool helperOnly) const;
    void fixProblem(SetupProblems::Fix fix);
    // The look at this system's tools and notification server; ask() it where the lines show.
    SetupSystemCheck& systemCheck() const { return *m_systemCheck; }
    // The sheet moved to the Settings page: the settings views load once more.
    void settingsVisited();
    // The Schedule page's helper line, with its fix.
    QWidget* helperLine(QWidget* parent);

private:
    bool directorReady() const;
    VelmorChatModel* chat() const { return m_chat; }

    Deps m_deps;
    std::unique_ptr<SetupSystemCheck> m_systemCheck;
    std::unique_ptr<VelmorSetup> m_setup;
    std::unique_ptr<VelmorSettingsVisit> m_visit;
    std::unique_ptr<VelmorManualModel> m_manual;
    std::unique_ptr<VelmorOrdersModel> m_orders;
    std::unique_ptr<VelmorSkillsModel> m_skills;
    Factory m_floatingSection;
    Factory m_remindersSection;
    Factory m_careSection;
    Factory m_addOnsSection;
    VelmorTodayModel* m_today = nullptr;
    std::function<void()> m_openToday;
    VelmorChatModel* m_chat = nullptr;
    std::function<void(QWidget*)> m_limits;
};

}  // namespace velmor
