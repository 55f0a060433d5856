#pragma once
// One line of text that gives up size before it gives up words: when the sheet is too narrow for
// it, the font shrinks step by step down to a least scale, and only below that is the end cut with
// an ellipsis. The baseline stays where the full size puts it, so a row does not jump as it shrinks.
// `text()` stays the whole text. Not the kit's cut line (inkLabel with elide), which keeps its size
// and cuts at once: a greeting would lose its words at a width where smaller letters still hold them.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace velmor {

class VelmorShrinkingLine : public QLabel {
    Q_OBJECT
public:
    VelmorShrinkingLine(const QString& text, const QFont& font, const QColor& color, double least,
                        QWidget* parent = nullptr);

    // The size the text is drawn at, as a share of the full size.
    double shownScale() const { return m_scale; }
    // The text as drawn: whole, or cut with an ellipsis.
    QString shownText() const { return m_shown; }
    bool isCut() const { return m_shown != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QFont scaled(double scale) const;
    void fit();

    QFont m_full;
    QColor m_color;
    double m_least;
    double m_scale = 1.0;
    QFont m_font;
    QString m_shown;
};

}  // namespace velmor
