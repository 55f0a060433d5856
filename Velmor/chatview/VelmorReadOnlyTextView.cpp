/*
 * Sets a QTextEdit up for selecting only and narrows its keys, menu and copied data. Copying from
 * the keyboard or the menu runs QTextEdit's copy(), which asks createMimeDataFromSelection() for
 * the data, so plain text is decided in one place. Focus is asked for on each show, one event loop
 * turn later.
 */
#include "Velmor/chatview/VelmorReadOnlyTextView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTimer>

#include "Velmor/chatview/VelmorSelectTextStyle.h"

namespace velmor {

VelmorReadOnlyTextView::VelmorReadOnlyTextView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("selectText"));
    setReadOnly(true);
    // Must come after setReadOnly(), which picks interaction flags of its own and would drop
    // selection by keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAcceptRichText(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The selection is a light wash over the words, which keep their own look.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    // Alpha is 0.18 * 255 = 45.9, rounded to 46.
    p.setColor(QPalette::Highlight, QColor(255, 255, 255, qRound(0.18 * 255)));
    p.setColor(QPalette::HighlightedText, VelmorSelectTextStyle::kBody);
    p.setColor(QPalette::Text, VelmorSelectTextStyle::kBody);
    setPalette(p);
    setStyleSheet(QStringLiteral("QTextEdit{background:transparent;border:none;}"));
    // The words' own inset, kept whatever the document holds.
    document()->setDocumentMargin(0);
    // Viewport margins stay put while the text scrolls; a document margin would scroll away with
    // it.
    setViewportMargins(kSideInset, kEndInset, kSideInset, kEndInset);
}

void VelmorReadOnlyTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (m_close) m_close();
        event->accept();
        return;
    }
    // Other modifier bits, such as the keypad's, are masked out, so they do not spoil the match
    // below; Ctrl+Shift+C does not match and goes on to QTextEdit.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == Qt::ControlModifier) {
        if (event->key() == Qt::Key_C) {
            copy();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_A) {
            selectAll();
            event->accept();
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

QMenu* VelmorReadOnlyTextView::makeMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Copy"), this, &QTextEdit::copy);
    menu->addAction(QStringLiteral("Select All"), this, &QTextEdit::selectAll);
    return menu;
}

void VelmorReadOnlyTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu();
    // popup() returns at once, so the menu must outlive this call; without the attribute each one
    // would stay as a child until the view dies.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void VelmorReadOnlyTextView::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    // On the next turn, so the layer around it is up: the keys go to the words at once.
    QTimer::singleShot(0, this, [self = QPointer<VelmorReadOnlyTextView>(this)] {
        if (self && self->window()) self->setFocus(Qt::OtherFocusReason);
    });
}

// The caller owns the result. The fragment's plain text has line feeds between paragraphs, where
// selectedText() would give U+2029.
QMimeData* VelmorReadOnlyTextView::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(textCursor().selection().toPlainText());
    return data;
}

}  // namespace velmor
