#pragma once
// The application's one button look: an optional symbol and a title on a square-cornered
// background, cream when primary, a faint white otherwise; 40 % opacity and deaf while disabled.

#include <functional>

#include <QAbstractButton>

namespace velmor {

class VelmorSetupButton : public QAbstractButton {
    Q_OBJECT
public:
    VelmorSetupButton(const QString& title, const QString& symbol, bool primary, bool enabled,
                      std::function<void()> action, QWidget* parent = nullptr);

    bool primary() const { return m_primary; }
    QString symbol() const { return m_symbol; }
    QColor foreground() const;
    QColor background() const;
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.4; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    bool m_primary;
};

}  // namespace velmor
