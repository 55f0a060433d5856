#pragma once
// The filled main button: dark title on cream, slightly see-through under the pointer; its
// tooltip is the help text, or the title.

#include <functional>

#include <QAbstractButton>

namespace velmor {

class VelmorMainButton : public QAbstractButton {
    Q_OBJECT
public:
    VelmorMainButton(const QString& title, const QString& help, std::function<void()> action, QWidget* parent = nullptr);

    bool hovered() const { return m_hovered; }
    double fillOpacity() const { return m_hovered ? 0.88 : 1.0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_hovered = false;
};

}  // namespace velmor
