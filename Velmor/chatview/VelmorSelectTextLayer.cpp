#include "Velmor/chatview/VelmorSelectTextLayer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorDash.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"

namespace velmor {
namespace {

// Copies plain text only: the clipboard never carries the words as markup.
class PlainText : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override {
        auto* data = new QMimeData;
        data->setText(textCursor().selection().toPlainText());
        return data;
    }
};

}  // namespace

VelmorSelectTextLayer::VelmorSelectTextLayer(VelmorSelectText& model, VelmorChatFocus* focus, QWidget* parent)
    : QWidget(parent), m_model(model), m_focus(focus) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 16, 22, 16);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* hint = new QLabel(QStringLiteral("Select the words to copy."), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(systemFont(12));
    hint->setStyleSheet(QStringLiteral("color:%1;").arg(VelmorInk::soft().name()));
    top->addWidget(hint, 1);
    top->addWidget(new VelmorInkLink(
        QStringLiteral("Done"), [this] { close(); }, this));
    column->addLayout(top);
    m_text = new PlainText(this);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(systemFont(13));
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit{background:transparent;color:#E6E0D5;"
                       "selection-background-color:rgba(90,166,255,0.45);}"));
    m_text->setAccessibleName(QStringLiteral("Message text"));
    m_text->installEventFilter(this);
    column->addWidget(m_text, 1);
    connect(&m_model, &VelmorSelectText::changed, this, &VelmorSelectTextLayer::sync);
    sync();
}

void VelmorSelectTextLayer::sync() {
    const auto& shown = m_model.shown();
    if (!shown) {
        hide();
        return;
    }
    // The words as the message shows them: the AI's without dashes.
    const std::string text = shown->formatted ? VelmorDash::undashed(shown->text) : shown->text;
    m_text->setPlainText(QString::fromStdString(text));
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
    m_text->setFocus(Qt::OtherFocusReason);
}

void VelmorSelectTextLayer::close() {
    m_model.close();
    if (m_focus) m_focus->raise();
}

void VelmorSelectTextLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), VelmorInk::withAlpha(VelmorInk::panel(), 0.97));
}

void VelmorSelectTextLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return close();
    QWidget::keyPressEvent(event);
}

bool VelmorSelectTextLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_text && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace velmor
