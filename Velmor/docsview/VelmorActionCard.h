#pragma once
// The frame of an action box: a faint rule, then the content in a column 10 apart, at most 760
// wide.

#include <QWidget>

class QVBoxLayout;

namespace velmor {

class VelmorActionCard : public QWidget {
    Q_OBJECT
public:
    explicit VelmorActionCard(QWidget* parent = nullptr);

    QVBoxLayout* content() const { return m_content; }

private:
    QVBoxLayout* m_content = nullptr;
};

}  // namespace velmor
