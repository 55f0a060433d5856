#pragma once
// The floating character put together for the application: its panel with what it reads of the
// board, the island, the stage and the page sheet, and the reminder cards its bubble speaks. Made
// after the stage it shows and the reminders whose moment it follows. The shell owns it; it goes
// before the reminders and the stage. Main thread.

#include <functional>
#include <memory>
#include <string>

class QSettings;

namespace velmor {

class PointerMonitor;
class ReduceMotion;
class ShellStage;
class VelmorBoard;
class VelmorDropEnvironment;
class VelmorFloating;
class VelmorIsland;
class VelmorNotch;
class VelmorReminderMoment;

class ShellCharacter {
public:
    struct Deps {
        QSettings& settings;
        ReduceMotion& reduceMotion;
        VelmorNotch& notch;
        VelmorIsland& island;
        VelmorBoard& board;
        ShellStage& stage;
        // The reminder presenter: its cards speak in the bubble.
        VelmorReminderMoment& moment;
        VelmorDropEnvironment& drops;
        // Where the pointer goes, which moves the panel out of its way; this keeps it.
        std::unique_ptr<PointerMonitor> pointerMoves;
        // Opens the page sheet on a page ("chat", "settings").
        std::function<void(const std::string& page)> openPage;
    };

    explicit ShellCharacter(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_deps; }
    ~ShellCharacter();
    ShellCharacter(const ShellCharacter&) = delete;
    ShellCharacter& operator=(const ShellCharacter&) = delete;

    VelmorFloating& floating() const { return *m_floating; }
    // Whether the bubble can show a card now: the panel is on screen and not hidden for the island.
    bool bubbleShows() const;
    // The stage plays, and the panel shows.
    void start();

private:
    Deps m_deps;
    std::unique_ptr<VelmorFloating> m_floating;
};

}  // namespace velmor
