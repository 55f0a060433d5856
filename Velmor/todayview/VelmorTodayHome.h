#pragma once
// The first block of the Today page: the greeting, one sentence of what waits, the most useful
// next step as the main button, the next scheduled run, the write-again control and the
// character; then tiles counting sessions working, what needs the user and sessions done today;
// then the day so far under "Today, by time". Computed afresh at every redraw. Main thread.

#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/todayview/VelmorTodayDeps.h"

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

    // Draws again with this many visible needs of the summary.
    void refresh(int needs);
    // Sessions done today: the log's and the board's, each id once.
    std::set<std::string> doneIds(double now) const;
    int working() const;
    // "Next: " text of the earliest job due strictly after now; none without one.
    std::optional<std::string> nextUp(double now) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* tiles(int needs, double now);
    QWidget* history(double now);
    void go(const Hero& hero);

    const VelmorTodayDeps& m_s;
    QWidget* m_hero = nullptr;
    QWidget* m_left = nullptr;
    QWidget* m_refresh = nullptr;
    QVBoxLayout* m_rightColumn = nullptr;
    QVBoxLayout* m_heroLeft = nullptr;
    QWidget* m_rest = nullptr;
    QVBoxLayout* m_column = nullptr;
};

}  // namespace velmor
