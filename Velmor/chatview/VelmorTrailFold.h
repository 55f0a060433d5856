#pragma once
// The folded step trail's one line, a plain button whose whole row takes clicks: the answer's
// duration and a middle dot, the chevron (turned down while open), the summary cut at the end,
// and a small red dot when a step failed. Its text is the duration and the summary. Main thread.

#include <QAbstractButton>
#include <optional>

namespace velmor {

class VelmorTrailFold : public QAbstractButton {
    Q_OBJECT
public:
    explicit VelmorTrailFold(QWidget* parent = nullptr);
    void set(const std::optional<QString>& took, const QString& summary, bool failed);
    // The chevron's turn, 0 (closed, pointing right) to 1 (open, pointing down).
    void setTurn(double turn);
    double turn() const { return m_turn; }
    bool failedDot() const { return m_failed; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QString> m_took;
    QString m_summary;
    bool m_failed = false;
    double m_turn = 0;
};

}  // namespace velmor
