#pragma once
// The dark rounded panel with the blue glow that hosts a block of content: centred, or filling
// the panel when the content's size policy expands both ways.

#include <QWidget>

namespace velmor {

class VelmorPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCorner = 12;

    explicit VelmorPanel(QWidget* content = nullptr, QWidget* parent = nullptr);
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* m_content = nullptr;
};

}  // namespace velmor
