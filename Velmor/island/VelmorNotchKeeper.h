#pragma once
// The notch's side toward its neighbours, made with them once every part they read exists: it keeps
// the notch mood current from the board and the neighbours' mood sources, makes the island
// controller at start, asks the floating character out of the island's way after each island change
// and logs the page the sheet opens on. Main thread; the notch, the neighbours and the board given
// to start() outlive it.

#include <QObject>
#include <functional>
#include <string>

namespace velmor {

class IslandBoard;
class IslandController;
class IslandNeighbours;
class VelmorNotch;

class VelmorNotchKeeper : public QObject {
    Q_OBJECT
public:
    struct Deps {
        VelmorNotch& notch;
        IslandNeighbours& neighbours;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorNotchKeeper(Deps deps, QObject* parent = nullptr);

    const Deps& deps() const { return m_deps; }

    // Subscribes the mood to the board and the neighbours, computes it once, then gives the notch
    // the controller `makeController` builds. Call once at start-up.
    void start(IslandBoard& board, const std::function<IslandController*()>& makeController);

    // After the controller changed the island's mode or view.
    void islandChanged();

private:
    void updateMood();

    const Deps m_deps;
    IslandBoard* m_board = nullptr;
};

}  // namespace velmor
