#include "Velmor/docsview/VelmorWordsBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/docs/VelmorActions.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

VelmorWordsBox::VelmorWordsBox(std::string key, VelmorActions& actions, QWidget* parent)
    : QWidget(parent), m_key(std::move(key)), m_actions(actions) {
    setObjectName("wordsBox");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName("words");
    m_editor->setFont(systemFont(12.5));
    m_editor->setMinimumHeight(54);
    m_editor->setMaximumHeight(120);
    m_editor->setTabChangesFocus(true);
    m_editor->setStyleSheet(
        "QPlainTextEdit { color:#F4EFE6; background: rgba(255,255,255,13); border: none; padding: 6px; }");
    QPalette pal = m_editor->palette();
    pal.setColor(QPalette::PlaceholderText, QColor("#66615A"));
    m_editor->setPalette(pal);
    column->addWidget(m_editor);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    m_send = new QPushButton(this);
    m_send->setObjectName("send");
    m_send->setFont(systemFont(11.5, QFont::DemiBold));
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(
        "QPushButton { color:#0B0B0A; background:#F4EFE6; border:none; padding:4px 12px; }"
        "QPushButton:disabled { color:#857F75; background: rgba(255,255,255,18); }");
    row->addWidget(m_send);
    column->addLayout(row);
    setSendTitle("Send");

    m_editor->installEventFilter(this);
    connect(m_send, &QPushButton::clicked, this, &VelmorWordsBox::send);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &VelmorWordsBox::refresh);
    connect(&m_actions, &VelmorActions::runsChanged, this, &VelmorWordsBox::refresh);
    refresh();
}

bool VelmorWordsBox::eventFilter(QObject* watched, QEvent* e) {
    // Ctrl+Return sends from inside the field, where a shortcut would lose to the editor.
    if (watched == m_editor && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(e);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ControlModifier)) {
            if (e->type() == QEvent::KeyPress) send();
            e->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void VelmorWordsBox::setPlaceholder(const QString& text) {
    m_editor->setPlaceholderText(text);
}

void VelmorWordsBox::setSendTitle(const QString& title) {
    m_send->setText(title);
    m_send->setToolTip(title + " (Ctrl+Return). Your words are filed exactly as written.");
}

void VelmorWordsBox::setAllowEmpty(bool allow) {
    m_allowEmpty = allow;
    refresh();
}

void VelmorWordsBox::setAction(std::function<void(const std::string&)> action) {
    m_action = std::move(action);
}

void VelmorWordsBox::setWords(const std::string& words) {
    const QString text = QString::fromStdString(words);
    if (m_editor->toPlainText() != text) m_editor->setPlainText(text);
}

std::string VelmorWordsBox::words() const {
    return m_editor->toPlainText().toStdString();
}

bool VelmorWordsBox::canSend() const {
    const std::optional<VelmorActions::Run> run = m_actions.run(m_key);
    if (run && run->state == VelmorActions::Run::State::Working) return false;
    if (m_allowEmpty) return true;
    return !m_editor->toPlainText().trimmed().isEmpty();
}

void VelmorWordsBox::send() {
    if (!canSend() || !m_action) return;
    m_action(words());
}

void VelmorWordsBox::refresh() {
    const std::optional<VelmorActions::Run> run = m_actions.run(m_key);
    const bool working = run && run->state == VelmorActions::Run::State::Working;
    m_editor->setReadOnly(working);
    m_editor->setEnabled(!working);
    m_send->setEnabled(canSend());
}

}  // namespace velmor
