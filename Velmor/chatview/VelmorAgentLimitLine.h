#pragma once
// The first day's one line about what the AI cannot be trusted with, and, when the application
// has the page, the link to what Velmor cannot do. Main thread.

#include <QWidget>
#include <functional>

class QToolButton;

namespace velmor {

class VelmorAgentLimitLine : public QWidget {
    Q_OBJECT
public:
    // Without `showLimits` the line holds only its sentence.
    explicit VelmorAgentLimitLine(std::function<void()> showLimits, QWidget* parent = nullptr);
    QToolButton* limitsLink() const { return m_link; }

private:
    QToolButton* m_link = nullptr;
};

}  // namespace velmor
