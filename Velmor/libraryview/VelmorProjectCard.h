#pragma once
// One project on the Projects page: title and age, where it stands, the next step and whose move
// it is. The whole card is one button that opens the project's page; it tints while hovered.

#include <QWidget>
#include <chrono>
#include <functional>

#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

class VelmorProjectCard : public QWidget {
    Q_OBJECT
public:
    VelmorProjectCard(const VelmorForYou::Project& project, std::chrono::system_clock::time_point now,
                      std::function<void()> click, QWidget* parent = nullptr);

    bool hovering() const { return m_hovering; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::function<void()> m_click;
    bool m_hovering = false;
    bool m_pressed = false;
};

}  // namespace velmor
