#pragma once
// Says when the runner cannot write pages (not installed, or out of date), with a button that
// opens the install panel below it; once Velmor itself was removed, says so and offers to quit. Hidden while
// the runner is ready and on the demo folder. Kept by its page across redraws, so an open panel stays open.
// Main thread.

#include <QWidget>

#include "Velmor/todayview/VelmorTodayDeps.h"

class QLabel;
class QPushButton;

namespace velmor {

class VelmorTodayRunnerNotice : public QWidget {
    Q_OBJECT
public:
    explicit VelmorTodayRunnerNotice(const VelmorTodayDeps& services, QWidget* parent = nullptr);

    // Follows the runner state.
    void refresh();
    bool open() const { return m_open; }
    QPushButton* button() const { return m_button; }
    QLabel* text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void flip();

    const VelmorTodayDeps& m_s;
    bool m_open = false;
    bool m_outdated = false;
    bool m_removed = false;
    QLabel* m_text = nullptr;
    QPushButton* m_button = nullptr;
    QWidget* m_panel = nullptr;
};

}  // namespace velmor
