#pragma once
// The island's entry point for the rest of the application, made before the parts that reach the
// island: it keeps the island controller through which other subsystems step the island aside or
// open the board's card, publishes whether the page sheet is open and the notch mood, and opens the
// island on the sheet. What it reads of the neighbours is VelmorNotchKeeper's, which sets the
// controller and the mood. Main thread.

#include <QObject>

#include "Velmor/island/VelmorNotchMood.h"

namespace velmor {

class IslandController;
class VelmorIsland;

class VelmorNotch : public QObject {
    Q_OBJECT
public:
    explicit VelmorNotch(VelmorIsland& island, QObject* parent = nullptr);

    // None before the keeper's start(): callers then do nothing.
    IslandController* controller() const { return m_controller; }
    bool sheetOpen() const { return m_sheetOpen; }
    VelmorNotchMood mood() const { return m_mood; }

    // Expands the island on the page sheet when there is a controller; sheetOpened() follows
    // either way.
    void openSheet();

signals:
    void sheetOpenChanged(bool open);
    void moodChanged(velmor::VelmorNotchMood mood);
    void sheetOpened();

private:
    friend class VelmorNotchKeeper;
    void setController(IslandController* controller) { m_controller = controller; }
    void setMood(VelmorNotchMood mood);
    // Follows the island's sheet-open flag after the controller changed the island.
    void followIsland();

    VelmorIsland& m_island;
    IslandController* m_controller = nullptr;
    bool m_sheetOpen = false;
    VelmorNotchMood m_mood = VelmorNotchMood::Idle;
};

}  // namespace velmor
