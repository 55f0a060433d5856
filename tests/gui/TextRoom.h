#pragma once
// Finds the words a view shows with less room than they need: a wrapping label shorter than its
// lines, a one-line label narrower or lower than its words (one that cuts its words with "…" only
// lower), a text box that cannot scroll to what it holds, and a label its parents cut. Inside a
// scroll view the viewport's edge is no cut where the view scrolls that way. Also finds the
// controls a page puts past its edge, where no one can reach them.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>
#include <QTextEdit>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

#include "Velmor/todayview/VelmorShrinkingLine.h"
#include "Velmor/ui/InkText.h"

namespace velmor::test {

inline std::string textRoomWords(const QString& text) {
    QString words = text.simplified();
    if (words.size() > 70) words = words.left(67) + "...";
    return "\"" + words.toStdString() + "\"";
}

inline std::string textRoomSize(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The first parent between `w` and `root` (root included) whose rectangle does not hold all of
// `w`, or null. A scroll view's viewport ends the search.
inline QWidget* textRoomCutBy(QWidget* w, QWidget* root) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect inP(w->mapTo(p, QPoint(0, 0)), w->size());
        auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
        if (area && area->viewport() == p) {
            // Up and down the words are scrolled to; sideways only where the view has a bar for it.
            const bool sideways = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            return sideways || (inP.left() >= 0 && inP.right() < p->width()) ? nullptr : p;
        }
        if (!p->rect().contains(inP)) return p;
        if (p == root) return nullptr;
    }
    return nullptr;
}

// One line per text shown short of room, each saying what it shows, the room it has and the room
// it needs.
inline std::vector<std::string> textsShortOfRoom(QWidget* root) {
    std::vector<std::string> out;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().trimmed().isEmpty()) continue;
        const std::string words = textRoomWords(label->text());
        const QSize has = label->size();
        if (label->wordWrap()) {
            const int needs = label->heightForWidth(has.width());
            if (has.height() < needs)
                out.push_back(words + " wraps into " + textRoomSize(has) + ", its lines need " +
                              std::to_string(needs) + " px high");
        } else {
            const QSize needs = label->sizeHint();
            const bool elides = qobject_cast<InkElidedLabel*>(label) != nullptr ||
                                qobject_cast<VelmorShrinkingLine*>(label) != nullptr;
            if ((!elides && has.width() < needs.width()) || has.height() < needs.height())
                out.push_back(words + " has " + textRoomSize(has) + ", its line needs " +
                              textRoomSize(needs));
        }
        if (QWidget* cut = textRoomCutBy(label, root)) {
            const QRect inCut(label->mapTo(cut, QPoint(0, 0)), label->size());
            out.push_back(words + " at " + textRoomSize(inCut.size()) + "+" + std::to_string(inCut.x()) +
                          "+" + std::to_string(inCut.y()) + " is cut by " + cut->metaObject()->className() +
                          " \"" + cut->objectName().toStdString() + "\" of " + textRoomSize(cut->size()));
        }
    }
    // A text box that does not scroll shows all it holds or cuts it.
    for (QAbstractScrollArea* box : root->findChildren<QAbstractScrollArea*>()) {
        if (!box->isVisibleTo(root) || box->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) continue;
        double needs = -1;
        QString text;
        if (auto* edit = qobject_cast<QTextEdit*>(box)) {
            needs = edit->document()->size().height();
            text = edit->toPlainText();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) {
            needs = plain->document()->size().height() * plain->fontMetrics().lineSpacing();
            text = plain->toPlainText();
        }
        if (needs < 0 || text.trimmed().isEmpty()) continue;
        if (box->viewport()->height() + 1 < std::ceil(needs))
            out.push_back(textRoomWords(text) + " in a box " + std::to_string(box->viewport()->height()) +
                          " px high that does not scroll, its lines need " +
                          std::to_string(static_cast<int>(std::ceil(needs))));
    }
    return out;
}

// One line per control a person cannot reach sideways: its right edge (or left) stands past the
// edge of a parent, up to `root`, that cuts it, or of a scroll view that shows no bar to scroll it
// into sight.
inline std::vector<std::string> controlsOutOfReach(QWidget* root) {
    std::vector<std::string> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                             (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w));
        if (!control || !w->isVisibleTo(root)) continue;
        // A line edit inside a combo box or a spin box is part of that control.
        if (qobject_cast<QLineEdit*>(w) && (qobject_cast<QComboBox*>(w->parentWidget()) ||
                                            qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
            continue;
        QString name = w->objectName();
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty())
            name = "\"" + button->text().simplified() + "\"";
        const std::string what = std::string(w->metaObject()->className()) + " " + name.toStdString();
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            const int left = w->mapTo(p, QPoint(0, 0)).x();
            const int right = left + w->width();
            auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
            const bool viewport = area && area->viewport() == p;
            // A view with a bar to scroll sideways brings it into sight.
            if (viewport && area->horizontalScrollBar()->isVisible()) break;
            if (left < 0 || right > p->width()) {
                out.push_back(what + " spans x " + std::to_string(left) + ".." + std::to_string(right) +
                              " of " + p->metaObject()->className() + " \"" + p->objectName().toStdString() +
                              "\" " + std::to_string(p->width()) + " wide");
                break;
            }
            if (p == root) break;
        }
    }
    return out;
}

}  // namespace velmor::test
