#pragma once
// The open setup problems as amber lines, each with the button that fixes it or leads there: the
// Schedule page shows only the helper's line this way. The lines are computed anew on refresh();
// the owner connects the models they read. Main thread.

#include <QWidget>
#include <functional>
#include <vector>

#include "Velmor/setup/SetupProblems.h"

class QVBoxLayout;

namespace velmor {

class VelmorProblemLines : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        std::function<std::vector<SetupProblems::Line>()> lines;
        std::function<void(SetupProblems::Fix)> fix;
        // Each time the lines come on screen, before they are drawn.
        std::function<void()> appeared;
        bool compact = false;  // the first line only, with the short button title
        int gapBelow = 0;      // room below the lines, when there are any
    };

    explicit VelmorProblemLines(Deps services, QWidget* parent = nullptr);

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Deps m_s;
    QVBoxLayout* m_column = nullptr;
};

}  // namespace velmor
