#pragma once
// Test-only and opt-in: with VELMOR_TEST_ISLAND_REPORT naming a folder, the application writes
// there what an end-to-end test needs to click the island without guessing: "island.json" with the
// mode, the view, whether the outline has settled, and the global rectangle of every visible button in the
// island panel, and "island.png", a picture of the panel. The picture is made again when what the
// report shows changes; island.json is written on every tick with "at", the monotonic clock's
// seconds when it was made. When the test makes a file "ask-texts" there, the next tick writes
// "texts.json": the ask's own words (a token), and every shown window with the screen rectangle,
// words and size of each widget that shows words; then it removes the ask.
// Without the variable nothing is made and nothing runs. Main thread only.

#include <QObject>
#include <QTimer>
#include <string>

namespace velmor {

class IslandPanel;
class VelmorIsland;

class IslandGeometryReport : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kVariable = "VELMOR_TEST_ISLAND_REPORT";

    // Starts a report on `panel` when the variable is set; none otherwise.
    static IslandGeometryReport* startIfAsked(IslandPanel* panel, VelmorIsland& island);

    IslandGeometryReport(IslandPanel* panel, VelmorIsland& island, std::string folder,
                         QObject* parent = nullptr);

    // What island.json holds now.
    std::string report() const;
    void write();

private:
    IslandPanel* m_panel;
    VelmorIsland& m_island;
    std::string m_folder;
    std::string m_last;
    QTimer m_timer;
};

}  // namespace velmor
