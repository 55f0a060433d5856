#pragma once
// The first block of the Today page: the greeting, one sentence of what waits, the most useful
// next step as the main button, the next scheduled run, the write-again control and the
// character; then tiles counting sessions working, what needs the user and sessions done today;
// then the day so far under "Today, by time". Its words are computed afresh at every redraw; what
// the board and the session log change (the counts, the main button, the history's rows) is set in
// place, so a burst of hook events costs the rows that changed, not a new home. Main thread.

#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/todayview/VelmorHomeEvent.h"
#include "Velmor/todayview/VelmorTodayDeps.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace velmor {

class VelmorTodayHome : public QWidget {
    Q_OBJECT
public:
    struct Hero {
        std::string title;
        VelmorPage page;
        bool operator==(const Hero&) const = default;
    };
    // The first that holds: needs of the summary, the board's approvals, sessions working, else chat.
    static Hero hero(int needs, int boardNeeds, int working);
    // "need you" / "needs you".
    static std::string needsLabel(int count);

    VelmorTodayHome(const VelmorTodayDeps& services, QWidget* parent = nullptr);

    // Builds every part again with this many visible needs of the summary.
    void refresh(int needs);
    // Draws again in place: the tiles, the main button and the history's rows take the new values,
    // a row is made only for an event that was not shown and taken away only with its event. The
    // hero's words are built again only when they changed, and the whole home on a new day.
    void update(int needs);
    // Sessions done today: the log's and the board's, each id once.
    std::set<std::string> doneIds(double now) const;
    int working() const;
    // "Next: " text of the earliest job due strictly after now; none without one.
    std::optional<std::string> nextUp(double now) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The hero's words besides its button: built again when any of them changes.
    struct Lead {
        std::string greeting;
        std::string weekday;
        std::optional<std::string> letter;
        std::optional<std::string> next;
        bool operator==(const Lead&) const = default;
    };
    struct TileParts {
        QWidget* tile = nullptr;
        QLabel* count = nullptr;
        QLabel* label = nullptr;
    };
    struct Row {
        QWidget* widget = nullptr;
        QLabel* time = nullptr;
        QLabel* dot = nullptr;
        QLabel* text = nullptr;
        QLabel* chip = nullptr;
        std::optional<VelmorHomeEvent> shown;
    };

    Lead lead(double now) const;
    void buildLead(const Lead& words);
    void setHero(const Hero& hero);
    QWidget* tiles();
    void setTiles(int needs, double now);
    std::vector<VelmorHomeEvent> events(double now) const;
    void setHistory(const std::vector<VelmorHomeEvent>& events);
    Row makeRow();
    static void fillRow(Row& row, const VelmorHomeEvent& event);
    void go(const Hero& hero);

    const VelmorTodayDeps& m_s;
    QWidget* m_hero = nullptr;
    QWidget* m_left = nullptr;
    QAbstractButton* m_button = nullptr;
    Lead m_lead;
    Hero m_action;
    // A moment of the day the home was built for.
    double m_builtAt = 0;
    TileParts m_tiles[3];
    QWidget* m_history = nullptr;
    QVBoxLayout* m_historyColumn = nullptr;
    // The history's rows by what they stand for: a session's turn by its session, else the event.
    std::map<std::string, Row> m_rows;
    QWidget* m_refresh = nullptr;
    QVBoxLayout* m_rightColumn = nullptr;
    QVBoxLayout* m_heroLeft = nullptr;
    QWidget* m_rest = nullptr;
    QVBoxLayout* m_column = nullptr;
};

}  // namespace velmor
