#pragma once
// A quiet text link: soft at rest, title colour on a faint highlight under the pointer.

#include <functional>

#include <QAbstractButton>

namespace velmor {

class VelmorInkLink : public QAbstractButton {
    Q_OBJECT
public:
    VelmorInkLink(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool hovered() const { return m_hovered; }
    QColor textColor() const;
    QColor backgroundColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_hovered = false;
};

}  // namespace velmor
