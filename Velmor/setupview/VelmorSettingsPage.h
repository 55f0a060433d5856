#pragma once
// Every setting on one scrolling page: the open setup problems first, then the AI and budget,
// the floating character's slot, reminders, the director's sections (manual, standing orders,
// skills, what Velmor does and can't promise), what Velmor reads, the week, history, care, the
// advanced limits and the version. Each row saves at once; a failed write shows at the end.
// Sections owned by other subsystems come in as factories and are left out while absent.

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/setupview/SetupViewFacts.h"

class QLabel;
class QVBoxLayout;

namespace velmor {

class VelmorConfig;
class VelmorManualModel;
class VelmorOrdersModel;
class VelmorSkillsModel;
class VelmorSettingsVisit;

class VelmorSettingsPage : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(QWidget*)>;
    // The calendar permission as the calendar bridge last read it. Denied means no calendar service
    // answered; there is no system setting to open for it.
    enum class CalendarState { Unknown, NotAsked, Allowed, Denied };
    struct CalendarLine {
        enum class Dot { None, Amber, Green };
        Dot dot = Dot::None;
        QString text;
        QString button;  // empty: no button
    };
    // The chat model's login as the page shows it, and whether it is the one Velmor expects.
    struct SignedIn {
        std::string text;
        bool expected = false;
    };
    struct Deps {
        VelmorConfig* config = nullptr;
        VelmorManualModel* manual = nullptr;
        VelmorOrdersModel* orders = nullptr;
        VelmorSkillsModel* skills = nullptr;
        VelmorSettingsVisit* visit = nullptr;
        SetupViewFacts facts;
        Factory yourAI, budget, floating, reminders, care, addOns, history;
        // The project places in their compact list, under "What Velmor reads".
        Factory projectFolders;
        std::function<bool()> folderChosen;
        std::function<bool()> isDemo;
        // The runner takes the director's verbs; unset counts as yes.
        std::function<bool()> directorReady;
        // The helper link is paired: "Your add-ons" shows only then.
        std::function<bool()> linkPaired;
        std::string version;
        // Opens the update page; where nothing opens it, `refused` hears why (then or later).
        std::function<void(std::function<void(const std::string& why)> refused)> checkForUpdates;
        // The grant keys where config.json asks for something else than the app keeps, and taking
        // the file's values; the file line is left out while unset.
        std::function<std::vector<std::string>()> grantDifferences;
        std::function<void()> takeGrantsFromFile;
        // Each time the page comes on screen: the spent amounts and the history's state asked again.
        std::function<void()> shown;
        // The calendar bridge: its state (asked afresh each time the page shows) and the question put
        // to the system when reading the calendar is switched on. Unset: no calendar source here.
        std::function<CalendarState()> calendarState;
        std::function<void()> calendarRequest;
        // The login the chat model last saw; none hides the row.
        std::function<std::optional<SignedIn>()> signedIn;
        // The model for each task of the chosen route, under Your AI.
        Factory models;
        // Brings up the limits page over this one; the link to it is left out while unset.
        std::function<void()> showLimits;
    };

    // The update page's address unless the settings file names another web address.
    static constexpr const char* kUpdatePage = "https://velmor.app/update";

    // The page "Check for updates" opens for this version: the stored address when it is an
    // absolute http or https one, else kUpdatePage, with the version as its query.
    static QUrl updateUrl(const QString& stored, const std::string& version);
    // The advice under "Health, money and family", following the work-computer answer.
    static QString sensitiveAdvice(std::optional<bool> workComputer);
    // The file line for the differing grant keys, named in the keys' order; empty for none.
    static QString fileLine(const std::vector<std::string>& differing);
    // The days the week may end on, as config.json's "week_ends" takes them.
    static const std::vector<std::string>& weekEnds();
    // What the calendar line under the calendar switch says in each state.
    static CalendarLine calendarLine(CalendarState state);

    explicit VelmorSettingsPage(Deps parts, QWidget* parent = nullptr);

    // A new visit: the counter rises and each section's load runs again, once.
    void visited();
    // Re-reads the values shown from the settings model without building the page anew.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void followAddOns();
    QWidget* section(const QString& title, const QString& subtitle, bool first, QWidget* content = nullptr);
    QWidget* aiSection();
    QWidget* readsSection();
    QWidget* weekSection();
    QWidget* advancedSection();
    QWidget* problemLines();
    // Shows the sections the folder, the demo switch, the runner and the link allow.
    void applyFrame();

    Deps m_parts;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_problems = nullptr;
    QWidget* m_dynamic = nullptr;
    std::vector<std::function<void()>> m_refreshers;
    std::vector<QWidget*> m_director;
    QWidget* m_manualSection = nullptr;
    bool m_directorShown = false;
    std::vector<QWidget*> m_folderSections;
    QWidget* m_addOns = nullptr;
    QPointer<QWidget> m_addOnsContent;
    bool m_ownFolder = false;
    QWidget* m_folderNote = nullptr;
    QLabel* m_folderNoteText = nullptr;
};

}  // namespace velmor
