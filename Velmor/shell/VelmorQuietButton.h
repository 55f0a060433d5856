#pragma once
// The quiet text button: soft at rest, title colour under the pointer, no background.

#include <functional>

#include <QAbstractButton>

namespace velmor {

class VelmorQuietButton : public QAbstractButton {
    Q_OBJECT
public:
    VelmorQuietButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool hovered() const { return m_hovered; }
    QColor textColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_hovered = false;
};

}  // namespace velmor
