/*
 * Joins a text field, a talk button and a send button into one box, and works out their state
 * afresh from the run of the box's key, the voice input and the text. Typing, run changes and
 * voice changes all end in refresh(), which asks working(), listening() and canSend() instead of
 * keeping copies of their answers. Dictated words come back through setWords(), whose text change
 * runs the same path. The voice service can serve several boxes, so the box compares the service's
 * target key with its own before it treats the input as its own.
 */
#include "Velmor/docsview/VelmorWordsBox.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docs/VelmorTalkInput.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

// Typing refreshes the box on every key: restyle only what changed.
void restyle(QWidget* w, const QString& sheet) {
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

}  // namespace

// The three controls and the reason label must exist before setSendTitle(), because that already
// runs refresh(), which touches all of them.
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
    // Tab moves on to the buttons instead of typing a tab into the words.
    m_editor->setTabChangesFocus(true);
    QPalette pal = m_editor->palette();
    pal.setColor(QPalette::PlaceholderText, QColor("#66615A"));
    m_editor->setPalette(pal);
    column->addWidget(m_editor);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_talk = new QPushButton(this);
    m_talk->setObjectName("talk");
    m_talk->setFont(systemFont(11.5, QFont::Medium));
    m_talk->setCursor(Qt::PointingHandCursor);
    m_talk->setIconSize(QSize(12, 12));
    row->addWidget(m_talk);
    m_reason = inkLabel(QString(), systemFont(10.5), colorFromHex("#A39D92"),
                        InkLabel{.wrap = true, .yields = true, .name = "voiceReason"}, this);
    // At most two lines.
    m_reason->setMaximumHeight(2 * QFontMetrics(m_reason->font()).lineSpacing());
    m_reason->hide();
    row->addWidget(m_reason, 1);
    // While the reason is hidden this stretch alone keeps the send button at the right end.
    row->addStretch(1);
    m_send = new QPushButton(this);
    m_send->setObjectName("send");
    m_send->setFont(systemFont(11.5, QFont::DemiBold));
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(
        "QPushButton { color:#0B0B0A; background:#F4EFE6; border:none; padding:4px 12px; }"
        "QPushButton:disabled { color:" +
        VelmorInk::css(VelmorInk::faint()) + "; background: rgba(255,255,255,18); }");
    row->addWidget(m_send);
    column->addLayout(row);
    setSendTitle("Send");

    m_editor->installEventFilter(this);
    connect(m_send, &QPushButton::clicked, this, &VelmorWordsBox::send);
    connect(m_talk, &QPushButton::clicked, this, &VelmorWordsBox::talk);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &VelmorWordsBox::refresh);
    // The signal is taken for any run; refresh() then looks up only the run of this box's key.
    connect(&m_actions, &VelmorActions::runsChanged, this, &VelmorWordsBox::refresh);
    setTalk(m_actions.talk());
}

// m_startedHere matters when two boxes share a key: mine() holds for both, but only the one where
// Talk was pressed may end the input as it goes away.
VelmorWordsBox::~VelmorWordsBox() {
    // Voice input aimed at a field that goes away ends without sending.
    if (m_voice && m_startedHere && mine() && m_voice->listening()) m_voice->end(false);
}

// The old service's connections go first, so its signals no longer refresh this box. On the first
// call both handles are empty and disconnecting them does nothing.
void VelmorWordsBox::setTalk(VelmorTalkInput* talk) {
    disconnect(m_voiceWatch);
    disconnect(m_levelWatch);
    m_voice = talk;
    m_startedHere = false;
    if (m_voice) {
        m_voiceWatch = connect(m_voice, &VelmorTalkInput::changed, this, [this] {
            if (!m_voice->listening() || !mine()) m_startedHere = false;
            refresh();
        });
        m_levelWatch = connect(m_voice, &VelmorTalkInput::levelChanged, this, [this] {
            // A level change redraws only the field's edge; a full refresh() would also redo
            // tooltips and button states many times a second.
            if (listening()) refreshEdge();
        });
    }
    refresh();
}

bool VelmorWordsBox::eventFilter(QObject* watched, QEvent* e) {
    // Ctrl+Return sends from inside the field, where a shortcut would lose to the editor.
    if (watched == m_editor && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(e);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ControlModifier)) {
            // Qt offers the key first as a ShortcutOverride; accepting that makes it arrive as a
            // KeyPress. Sending on both would file the words twice. The key is swallowed even when
            // send() declines, so no line break lands in the text.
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
    setPlainToolTip(m_send, title + " (Ctrl+Return). Your words are filed exactly as written.");
    // The Talk tooltip quotes the send button's title, so it has to be built again.
    refresh();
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
    if (m_editor->toPlainText() != text) {
        // Replacing the text puts the caret at the start, hence the move to the end below.
        m_editor->setPlainText(text);
        m_editor->moveCursor(QTextCursor::End);
    }
}

std::string VelmorWordsBox::words() const {
    return m_editor->toPlainText().toStdString();
}

// True only with a live service, so callers may use m_voice after it without a null check.
bool VelmorWordsBox::mine() const {
    return m_voice && m_voice->targetKey() == m_key;
}

bool VelmorWordsBox::listening() const {
    return mine() && m_voice->listening();
}

bool VelmorWordsBox::working() const {
    const std::optional<VelmorActions::Run> run = m_actions.run(m_key);
    return run && run->state == VelmorActions::Run::State::Working;
}

// Allowing empty words lifts only the blank check; a working run or live dictation still blocks
// sending.
bool VelmorWordsBox::canSend() const {
    if (working() || listening()) return false;
    if (m_allowEmpty) return true;
    return !m_editor->toPlainText().trimmed().isEmpty();
}

void VelmorWordsBox::send() {
    // Checked again here because Ctrl+Return does not pass through the button's disabled state.
    if (!canSend() || !m_action) return;
    m_action(words());
}

void VelmorWordsBox::talk() {
    if (working()) return;
    if (!m_voice) {
        m_noVoice = true;
        refresh();
        return;
    }
    if (listening()) {
        m_voice->end(false);
        return;
    }
    // Input already running into another field takes no second start.
    if (m_voice->listening()) return;
    // The voice service may outlive this box: it writes through a guarded pointer.
    QPointer<VelmorWordsBox> self(this);
    // Set before begin(): if that reports a change at once without listening, the handler in
    // setTalk() clears the flag, and setting it afterwards would leave it stale.
    m_startedHere = true;
    m_voice->begin(VelmorTalkInput::Target{m_key, [self] { return self ? self->words() : std::string(); },
                                           [self](const std::string& words) {
                                               if (self) self->setWords(words);
                                           }});
}

void VelmorWordsBox::stopTalking() {
    if (listening()) m_voice->end(false);
}

void VelmorWordsBox::refreshEdge() {
    const bool hearing = listening();
    // The level moves about forty times a second: in twentieths, the sheet changes far less often.
    const double edge = hearing ? std::round((m_voice->level() * 0.5 + 0.25) * 20) / 20 : 0;
    // Level 0 gives 0.25 and alpha 64, level 0.5 gives 0.5 and alpha 128, level 1 gives 0.75 and
    // alpha 191. When idle the border is fully transparent but still one pixel wide, so the text
    // does not shift when listening starts.
    restyle(m_editor,
            QString("QPlainTextEdit { color:#F4EFE6; background: rgba(255,255,255,%1); padding: 5px;"
                    " border: 1px solid rgba(245,165,36,%2); }")
                .arg(hearing ? 23 : 13)
                .arg(static_cast<int>(std::lround(std::clamp(edge, 0.0, 1.0) * 255))));
}

void VelmorWordsBox::refresh() {
    const bool busy = working();
    const bool hearing = listening();
    m_editor->setReadOnly(busy);
    m_editor->setEnabled(!busy);
    refreshEdge();

    const std::optional<std::string> never =
        m_voice ? m_voice->unavailableHere() : std::optional<std::string>(VelmorTalkInput::kNotHere);
    const QColor ink(hearing ? "#F5A524" : never ? "#A39D92" : "#D6D0C5");
    // Label, icon and ink depend only on these three states, so the pixmap is made again only when
    // the state changes; the initial -1 forces the first one.
    const int look = hearing ? 2 : never ? 1 : 0;
    if (look != m_talkLook) {
        m_talkLook = look;
        m_talk->setText(hearing ? "Stop" : "Talk");
        m_talk->setIcon(
            QIcon(VelmorSymbols::pixmap(hearing ? "mic.fill" : "mic", 12, ink, devicePixelRatioF())));
    }
    restyle(m_talk, QString("QPushButton { color:%1; background: rgba(255,255,255,18); border:none;"
                            " padding:4px 8px; }"
                            "QPushButton:disabled { color:%2; }")
                        .arg(ink.name(), VelmorInk::css(VelmorInk::faint())));
    // Stays enabled without a voice service, since pressing it is what brings up the reason below.
    m_talk->setEnabled(!busy);
    // Where nothing can listen, the button says so instead of offering to.
    setPlainToolTip(m_talk,
                    never ? QString::fromStdString(*never)
                          : "Tap to talk, tap again to stop (recognised on this computer only). Nothing is "
                            "sent until you click " +
                                m_send->text() + ".");

    std::optional<std::string> reason;
    if (!m_voice && m_noVoice) {
        reason = VelmorTalkInput::kNotHere;
    } else if (mine() && m_voice->phase() == VelmorTalkInput::Phase::Unavailable) {
        reason = m_voice->reason();
        // An empty reason counts as none, so no blank label takes room in the row.
        if (reason->empty()) reason.reset();
    }
    m_reason->setText(reason ? QString::fromStdString(*reason) : QString());
    m_reason->setVisible(reason.has_value());

    m_send->setEnabled(canSend());
}

}  // namespace velmor
