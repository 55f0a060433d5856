#pragma once
// What the animated character plays, put together for the application: the drop views' clock and
// reduce-motion source, the state drops' factory, the stage with what it reads of the board, the
// notch, the calendar and the screen, and the island's drop at its rim. Made before the reminders,
// whose moments it plays, and the floating character, which shows it. The shell owns it. Main thread.

#include <functional>
#include <memory>

#include <QPointer>

class QWidget;

namespace velmor {

class Clock;
class IslandCharacter;
class IslandWindowController;
class PanelHints;
class ReduceMotion;
class VelmorBoard;
class VelmorCalendar;
class VelmorDropEnvironment;
class VelmorNotch;
class VelmorStage;

class ShellStage {
public:
    struct Deps {
        Clock& clock;
        ReduceMotion& reduceMotion;
        VelmorNotch& notch;
        VelmorBoard& board;
        // The drops' clock and reduce-motion preference, which this sets up; the root owns it.
        VelmorDropEnvironment& drops;
        // What the stage asks each minute: a meeting now, and meetings and deadlines coming.
        VelmorCalendar& calendar;
        // Whether another window is full screen, which quiets the stage and hides the floating
        // character; this keeps it.
        std::unique_ptr<PanelHints> hints;
        // A successful morning job's line on the day's timeline.
        std::function<void()> morningLine;
    };

    explicit ShellStage(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_deps; }
    ~ShellStage();
    ShellStage(const ShellStage&) = delete;
    ShellStage& operator=(const ShellStage&) = delete;

    VelmorStage& stage() const { return *m_stage; }
    PanelHints& hints() const { return *m_deps.hints; }
    // The island's factory of its drop, which follows the stage's mood and form.
    IslandCharacter* islandDrop(QWidget* parent) const;
    // The island's window once the island has started (its panel is made from the drop above);
    // none before, when the stage and the floating character read the primary screen.
    void setWindow(IslandWindowController& window);
    IslandWindowController* window() const;

private:
    Deps m_deps;
    QPointer<IslandWindowController> m_window;
    std::unique_ptr<VelmorStage> m_stage;
};

}  // namespace velmor
