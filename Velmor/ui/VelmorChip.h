#pragma once
// A status chip: a 6-point dot and the status words. Without a tone the dot's colour follows the
// words (green for finished states, amber for waiting ones, faint otherwise).

#include <optional>

#include <QColor>
#include <QWidget>

namespace velmor {

class VelmorChip : public QWidget {
    Q_OBJECT
public:
    explicit VelmorChip(const QString& text, std::optional<QColor> tone = std::nullopt,
                        QWidget* parent = nullptr);

    static QColor tone(const QString& text);
    QColor dotColor() const { return m_tone ? *m_tone : tone(m_text); }
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    std::optional<QColor> m_tone;
};

}  // namespace velmor
