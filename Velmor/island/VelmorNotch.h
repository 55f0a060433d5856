#pragma once
// The island's entry point for the rest of the application: it computes the notch mood, keeps the
// island controller through which other subsystems step the island aside or open the board's
// card, publishes whether the page sheet is open, and opens the island on the sheet. Main thread.

#include <QObject>
#include <functional>
#include <string>

#include "Velmor/island/VelmorNotchMood.h"

namespace velmor {

class IslandBoard;
class IslandController;
class IslandNeighbours;
class VelmorIsland;

class VelmorNotch : public QObject {
    Q_OBJECT
public:
    explicit VelmorNotch(VelmorIsland& island, std::function<void(const std::string&)> log = {},
                         QObject* parent = nullptr);

    // Subscribes the mood to the board and the neighbours, computes it once, then takes the
    // controller `makeController` builds. Call once at start-up.
    void start(IslandBoard& board, IslandNeighbours& neighbours,
               const std::function<IslandController*()>& makeController);

    // None before start(): callers then do nothing.
    IslandController* controller() const { return m_controller; }
    bool sheetOpen() const { return m_sheetOpen; }
    VelmorNotchMood mood() const { return m_mood; }

    void openSheet();
    void islandChanged();

signals:
    void sheetOpenChanged(bool open);
    void moodChanged(velmor::VelmorNotchMood mood);

private:
    void updateMood();

    VelmorIsland& m_island;
    std::function<void(const std::string&)> m_log;
    IslandBoard* m_board = nullptr;
    IslandNeighbours* m_neighbours = nullptr;
    IslandController* m_controller = nullptr;
    bool m_sheetOpen = false;
    VelmorNotchMood m_mood = VelmorNotchMood::Idle;
};

}  // namespace velmor
