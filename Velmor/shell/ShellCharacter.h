#pragma once
// The animated character put together for the application: the drop views' clock and
// reduce-motion source, the island's drop at its rim, the state drops' factory, and the floating
// character panel with what it reads of the board, the island and the page sheet. The shell owns
// it; it lives as long as the island it reads. Main thread.

#include <functional>
#include <memory>
#include <string>

#include <QPointer>

class QSettings;
class QWidget;

namespace velmor {

class Clock;
class IslandCharacter;
class IslandNeighbours;
class IslandWindowController;
class ReduceMotion;
class VelmorBoard;
class VelmorCalendar;
class VelmorDropEnvironment;
class VelmorFloating;
class VelmorIsland;
class VelmorNotch;
class VelmorStage;
class VelmorReminderMoment;
class ShellReminders;
class PanelHints;
struct ShellServices;

class ShellCharacter {
public:
    struct Deps {
        QSettings& settings;
        Clock& clock;
        ReduceMotion& reduceMotion;
        VelmorNotch& notch;
        VelmorIsland& island;
        VelmorBoard& board;
        // The drops' clock and reduce-motion preference, which this sets up; the root owns it.
        VelmorDropEnvironment& drops;
        // What the stage asks each minute: a meeting now, and meetings and deadlines coming.
        VelmorCalendar& calendar;
        // A successful morning job's line on the day's timeline.
        std::function<void()> morningLine;
    };

    explicit ShellCharacter(Deps deps);
    ~ShellCharacter();
    ShellCharacter(const ShellCharacter&) = delete;
    ShellCharacter& operator=(const ShellCharacter&) = delete;

    // Fills the floating character's entries of `neighbours` and `services`, sets the state drops'
    // factory, and gives the island's factory of its drop.
    std::function<IslandCharacter*(QWidget*)> wire(IslandNeighbours& neighbours, ShellServices& services);
    VelmorFloating* floating() const { return m_floating.get(); }
    // What the character plays and its mood; made by wire().
    VelmorStage* stage() const { return m_stage.get(); }
    // The island's window, made when the island starts, after this character whose drop it shows;
    // before it the character reads the primary screen.
    void setWindow(IslandWindowController& window);
    // A scheduled job's run ended.
    void jobEnded(const std::string& name, bool ok, bool stopped);
    // The reminder presenter, made over this character's stage and panel after wire(): its cards
    // speak in the floating character's bubble.
    void showReminders(ShellReminders& reminders);

private:
    VelmorStage* makeStage();

    Deps m_deps;
    QPointer<IslandWindowController> m_window;
    std::unique_ptr<PanelHints> m_hints;
    std::unique_ptr<VelmorStage> m_stage;
    std::unique_ptr<VelmorFloating> m_floating;
    // The reminders end before this character, whose stage and panel they hold.
    QPointer<VelmorReminderMoment> m_moment;
};

}  // namespace velmor
