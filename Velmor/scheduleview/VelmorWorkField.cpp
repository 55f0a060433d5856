/*
 * Edits the text of a shared draft and turns Return and Escape into calls on the work object.
 * Typing is written to the draft, and a changed draft is written back to the field, with a
 * comparison that ends the round trip. Both objects are held by reference and must outlive the
 * field.
 */
#include "Velmor/scheduleview/VelmorWorkField.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>

#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/schedule/VelmorWorkDraft.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorWorkField::VelmorWorkField(VelmorWork& work, VelmorWorkDraft& draft, QWidget* parent)
    : QPlainTextEdit(parent), m_work(work), m_draft(draft) {
    setObjectName("workField");
    setFont(systemFont(12));
    setPlaceholderText("What should your AI do?");
    setAccessibleName("What your AI should do in the background");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    // The underline: a white hairline at 12 % along the bottom edge.
    setStyleSheet(
        QString("QPlainTextEdit { background:transparent; color:%1; border:none; border-bottom:1px solid "
                "%2; padding:3px 0px; }")
            .arg(VelmorInk::css(VelmorInk::title()), VelmorInk::css(VelmorInk::withAlpha(Qt::white, 0.12))));
    document()->setDocumentMargin(0);
    // Filled before textChanged is connected, so loading the draft does not write it back.
    setPlainText(QString::fromStdString(draft.text()));
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        m_draft.setText(toPlainText().toStdString());
        fit();
    });
    connect(&m_draft, &VelmorWorkDraft::changed, this, [this] {
        const QString text = QString::fromStdString(m_draft.text());
        // The field's own edit comes back here as equal text and stops; setting it again would
        // reset the cursor and the undo history.
        if (text != toPlainText()) setPlainText(text);
    });
    fit();
}

void VelmorWorkField::fit() {
    // An empty field still gets one line. Six lines count as four and the rest scrolls: at a line
    // spacing of 15 that is 15 * 4 + 8 = 68 px.
    const int lines = std::clamp(document()->lineCount(), 1, 4);
    const int height = fontMetrics().lineSpacing() * lines + 8;
    setFixedHeight(height);
}

void VelmorWorkField::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        QPointer<VelmorWork> work(&m_work);
        // Waits until this key event is finished, so that nothing start() sets off runs inside the
        // field's own handler. With m_work as the context, the call is dropped if the work object
        // goes first.
        QTimer::singleShot(0, &m_work, [work] {
            if (work) work->start();
        });
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        m_work.close();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void VelmorWorkField::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    QPointer<VelmorWorkField> self(this);
    QTimer::singleShot(kFocusDelayMs, this, [self] {
        // A field hidden again within the delay must not take the focus.
        if (self && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace velmor
