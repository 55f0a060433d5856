#pragma once
// A label in one font and one colour, wrapping or on one line; the shared way views put text up.
// Its text is always plain: what a label shows often comes from outside.

#include <QColor>
#include <QFont>
#include <QLabel>

namespace velmor {

// How a label behaves beyond its font and colour; name the members you set:
// inkLabel(text, font, colour, InkLabel{.wrap = true, .selectable = true}, parent).
struct InkLabel {
    bool wrap = false;
    // The words can be selected with the mouse and copied.
    bool selectable = false;
    // A wrapping label keeps the height its lines need; one that yields keeps QLabel's own policy,
    // so a layout short of room may squeeze it.
    bool yields = false;
    // A wrapping label asks for the width of its words on one line (up to maxWidth): beside a link
    // in a row it stays on one line while there is room and wraps only when the row is narrower.
    bool hugs = false;
    int maxWidth = QWIDGETSIZE_MAX;
    // One line cut with "…" where its room ends (Qt::ElideRight, ElideMiddle for a path, ElideLeft):
    // the label is an InkElidedLabel, whose text() stays the whole words.
    Qt::TextElideMode elide = Qt::ElideNone;
    // A cut label's tooltip is its whole words while they are cut, unless it was given one of its
    // own. Off where the row around it has the tooltip that matters.
    bool tipWhileCut = true;
    // One line that asks for no width of its own: its row gives it what is left, and cuts it.
    bool narrows = false;
    // The colour is the label's own style sheet as well as its palette: a parent's style sheet (a
    // styled button, card or scroll view) would otherwise draw it in the parent's colour.
    bool holdsColour = false;
    // Figures that change in place (an amount): the font matcher is asked for a fixed-width face
    // where the family has no digits of its own.
    bool figures = false;
    // The object name tests and style sheets find it by.
    const char* name = nullptr;
};

// What inkLabel makes when InkLabel::elide is set: one line whose words are drawn cut at the width
// it is given and whole again once it has room.
class InkElidedLabel : public QLabel {
    Q_OBJECT
public:
    InkElidedLabel(Qt::TextElideMode mode, bool tipWhileCut, QWidget* parent = nullptr);

    // The words as drawn at the current width.
    QString shownText() const;
    bool isCut() const { return shownText() != text(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Qt::TextElideMode m_mode;
    bool m_tipWhileCut;
    // The tooltip the label gave itself; any other was given by its view and stays.
    QString m_ownTip;
};

QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, const InkLabel& look,
                 QWidget* parent = nullptr);
inline QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, bool wrap,
                        QWidget* parent = nullptr) {
    return inkLabel(text, font, color, InkLabel{.wrap = wrap}, parent);
}
// A label's colour after it is made; one made with holdsColour keeps holding it.
void setLabelColor(QLabel* label, const QColor& color);

}  // namespace velmor
