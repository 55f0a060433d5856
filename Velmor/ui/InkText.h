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
    // The object name tests and style sheets find it by.
    const char* name = nullptr;
};

QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, const InkLabel& look,
                 QWidget* parent = nullptr);
inline QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, bool wrap,
                        QWidget* parent = nullptr) {
    return inkLabel(text, font, color, InkLabel{.wrap = wrap}, parent);
}
void setLabelColor(QLabel* label, const QColor& color);

}  // namespace velmor
