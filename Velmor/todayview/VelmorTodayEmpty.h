#pragma once
// The empty state of a page not written yet: what to say, and a button that asks the runner for
// it (the progress line while it is written, the failure below when it failed). Main thread.

#include <QWidget>
#include <string>

#include "Velmor/summary/VelmorTodayTarget.h"
#include "Velmor/todayview/VelmorTodayDeps.h"

class QPushButton;

namespace velmor {

class VelmorTodayEmpty : public QWidget {
    Q_OBJECT
public:
    VelmorTodayEmpty(const VelmorTodayDeps& services, const std::string& text, const std::string& button,
                     VelmorTodayTarget target, QWidget* parent = nullptr);

    QPushButton* writeButton() const { return m_button; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPushButton* m_button = nullptr;
};

}  // namespace velmor
