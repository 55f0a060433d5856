#pragma once
// The links of the background-work views: the title underlined, in title ink at 80 % opacity, or
// at 40 % and unusable while busy. Always its natural size, never cut or wrapped.

#include <QAbstractButton>
#include <functional>

namespace velmor {

class VelmorWorkLink : public QAbstractButton {
    Q_OBJECT
public:
    VelmorWorkLink(const QString& title, bool busy, std::function<void()> action, QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_busy;
};

}  // namespace velmor
