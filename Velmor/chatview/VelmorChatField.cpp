/*
 * Keeps the text field's height matched to its contents and decides what Return and a paste do.
 * Each text change runs fit(), which sets a fixed height from the laid-out lines. Input method
 * events record whether a composition is open, and key handling reads that flag before it treats
 * Return as a send.
 */
#include "Velmor/chatview/VelmorChatField.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

VelmorChatField::VelmorChatField(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(systemFont(13));
    setFrameShape(QFrame::NoFrame);
    setPlaceholderText(QStringLiteral("Ask Velmor"));
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;color:#F4EFE6;}"));
    document()->setDocumentMargin(0);
    setAccessibleName(QStringLiteral("Message to your AI"));
    setObjectName(QStringLiteral("chatField"));
    connect(this, &QPlainTextEdit::textChanged, this, &VelmorChatField::fit);
    fit();
}

void VelmorChatField::fit() {
    const int line = fontMetrics().lineSpacing();
    // Blocks without a layout yet count as one line. Nine lines are clamped to six, so at a
    // spacing of 16 and no margin the height is 6 * 16 + 4 = 100.
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    lines = std::clamp(lines, 1, kMaxLines);
    setFixedHeight(lines * line + 2 * static_cast<int>(document()->documentMargin()) + 4);
}

void VelmorChatField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return QPlainTextEdit::keyPressEvent(event);
    // The numeric pad's Enter carries KeypadModifier, so without this mask it would not match
    // NoModifier and would not send.
    const auto mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (m_composing) return QPlainTextEdit::keyPressEvent(event);
    if (mods == Qt::NoModifier) {
        emit submitted();
        return;
    }
    if (mods == Qt::ShiftModifier) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    }
    // Ctrl+Return and the like are not the field's.
    event->ignore();
}

void VelmorChatField::inputMethodEvent(QInputMethodEvent* event) {
    // A commit comes with an empty preedit string, which clears the flag.
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

bool VelmorChatField::canInsertFromMimeData(const QMimeData* source) const {
    // Pictures and URLs must be accepted here, or a paste of them would not reach the handler.
    return source->hasImage() || source->hasUrls() || QPlainTextEdit::canInsertFromMimeData(source);
}

void VelmorChatField::insertFromMimeData(const QMimeData* source) {
    if (m_paste && m_paste(*source)) return;
    // Text only; never markup.
    if (source->hasText()) insertPlainText(source->text());
}

}  // namespace velmor
