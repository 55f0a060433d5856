#include "Velmor/chatview/VelmorChatComposer.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/chatview/VelmorAgentFolderLine.h"
#include "Velmor/chatview/VelmorAgentLimitLine.h"
#include "Velmor/chatview/VelmorChatField.h"
#include "Velmor/docs/VelmorTalkInput.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {

// The rounded box behind the field and its buttons. Its two looks (quiet and listening) and the
// listening ring are drawn once a size into images and blended from there, a rectangle of the
// repaint at a time: the level moves the ring about forty times a second, and stroking the box's
// outline each time handed the repaint to the raster engine's thread pool and back, most of a
// millisecond of the main thread a buffer.
class InputBox : public QWidget {
public:
    using QWidget::QWidget;
    double listening = 0;  // 0, or the voice level plus one while listening
    // The ring's opacity at a level.
    static double ringOpacity(double listening) { return (listening - 1) * 0.5 + 0.25; }

protected:
    void paintEvent(QPaintEvent* event) override {
        const bool on = listening > 0;
        const QImage& box = layer(on ? m_listeningBox : m_quietBox, [on](QPainter& p, const QRectF& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(VelmorInk::withAlpha(VelmorInk::title(), on ? 0.09 : 0.05));
            p.drawRoundedRect(r, 18, 18);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(VelmorInk::withAlpha(Qt::white, 0.1), 1));
            p.drawRoundedRect(r, 18, 18);
        });
        const QImage* ring = on ? &layer(m_ring,
                                         [](QPainter& p, const QRectF& r) {
                                             p.setPen(QPen(QColor("#F5A524"), 1));
                                             p.drawRoundedRect(r, 18, 18);
                                         })
                                : nullptr;
        QPainter p(this);
        // One rectangle at a time: an image under a clip of one rectangle is blended in one pass.
        for (const QRect& part : event->region()) {
            p.setClipRect(part);
            p.setOpacity(1);
            p.drawImage(QPointF(0, 0), box);
            if (!ring) continue;
            p.setOpacity(ringOpacity(listening));
            p.drawImage(QPointF(0, 0), *ring);
        }
    }
    void resizeEvent(QResizeEvent*) override { m_quietBox = m_listeningBox = m_ring = QImage(); }

private:
    template <typename Draw>
    const QImage& layer(QImage& image, Draw draw) {
        const qreal ratio = devicePixelRatioF();
        if (image.isNull() || image.devicePixelRatio() != ratio) {
            image = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            draw(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        return image;
    }

    QImage m_quietBox, m_listeningBox, m_ring;
};

QToolButton* symbolButton(const QString& symbol, int points, const QColor& colour, const QString& help,
                          QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFixedSize(24, 24);
    b->setIcon(QIcon(VelmorSymbols::pixmap(symbol, points + 4, colour, 2.0)));
    b->setIconSize(QSize(points + 4, points + 4));
    setPlainToolTip(b, help);
    b->setAccessibleName(help);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    return b;
}

// A line of words about the next message (soft, at most two lines) with its buttons at the right;
// hidden until there is something to say.
QWidget* wordsRow(QLabel*& words, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    words =
        inkLabel(QString(), systemFont(11.5), VelmorInk::soft(), InkLabel{.wrap = true, .yields = true}, row);
    words->setMaximumHeight(words->fontMetrics().lineSpacing() * 2);
    h->addWidget(words, 1);
    row->hide();
    return row;
}

QToolButton* rowButton(QWidget* row, const QString& text, const QString& help, QFont::Weight weight,
                       const QColor& colour) {
    auto* b = new QToolButton(row);
    b->setText(text);
    if (!help.isEmpty()) setPlainToolTip(b, help);
    b->setFont(systemFont(11.5, weight));
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;color:%1;}").arg(colour.name()));
    row->layout()->addWidget(b);
    return b;
}

}  // namespace

VelmorChatComposer::VelmorChatComposer(Deps deps, QWidget* parent)
    : QWidget(parent), m_d(std::move(deps)), m_state(m_d.model->state()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_problem =
        inkLabel(QString(), systemFont(11), QColor("#F5A524"), InkLabel{.wrap = true, .yields = true}, this);
    m_problem->hide();
    column->addWidget(m_problem);
    m_voiceNote = inkLabel(QString(), systemFont(11), QColor("#F5A524"),
                           InkLabel{.wrap = true, .yields = true, .name = "voiceNote"}, this);
    m_voiceNote->hide();
    column->addWidget(m_voiceNote);

    // Release sends at once; a misheard sentence is shown here while its answer runs, and can be
    // taken back: the answer stops and the words return to the field to be put right.
    m_voiceSent = wordsRow(m_voiceSentText, this);
    m_voiceSent->setObjectName(QStringLiteral("voiceSent"));
    auto* takeBack = rowButton(m_voiceSent, QStringLiteral("Take back"),
                               QStringLiteral("Stop this answer and put your words back to correct them"),
                               QFont::Medium, QColor("#F4EFE6"));
    takeBack->setObjectName(QStringLiteral("takeBack"));
    connect(takeBack, &QToolButton::clicked, this, &VelmorChatComposer::takeBackVoice);
    column->addWidget(m_voiceSent);

    m_thumbs = new QWidget(this);
    m_thumbRow = new QHBoxLayout(m_thumbs);
    m_thumbRow->setContentsMargins(0, 0, 0, 0);
    m_thumbRow->setSpacing(8);
    m_thumbs->hide();
    column->addWidget(m_thumbs);

    m_queued = wordsRow(m_queuedText, this);
    connect(
        rowButton(m_queued, QStringLiteral("Send now"),
                  QStringLiteral("Stop this answer and send your message"), QFont::Medium, QColor("#F4EFE6")),
        &QToolButton::clicked, this, [this] { m_d.thread->sendQueuedNow(); });
    connect(rowButton(m_queued, QStringLiteral("Edit"), {}, QFont::Normal, VelmorInk::soft()),
            &QToolButton::clicked, this, [this] {
                if (m_d.thread->queued()) m_d.thread->takeQueued();
            });
    column->addWidget(m_queued);

    if (m_d.workStrip && (m_workStrip = m_d.workStrip(this))) column->addWidget(m_workStrip);
    if (m_d.agent) {
        m_folderLine = new VelmorAgentFolderLine(*m_d.agent, m_state, this);
        column->addWidget(m_folderLine);
    }

    auto* box = new InputBox(this);
    m_box = box;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 7, 7, 7);
    row->setSpacing(8);
    if (m_d.agent) {
        m_more = new VelmorChatMore(*m_d.agent, m_state, *m_d.thread, m_d.work, box);
        row->addWidget(m_more, 0, Qt::AlignBottom);
    }
    m_field = new VelmorChatField(box);
    m_field->setPasteHandler([this](const QMimeData& data) { return m_d.model->paste(data); });
    row->addWidget(m_field, 1, Qt::AlignBottom);
    m_mic = symbolButton(QStringLiteral("mic"), 14, QColor("#4E4A43"), QString::fromLatin1(kMicHelp), box);
    m_mic->setObjectName(QStringLiteral("micButton"));
    row->addWidget(m_mic, 0, Qt::AlignBottom);
    m_stop = symbolButton(QStringLiteral("stop.fill"), 9, VelmorInk::soft(),
                          QStringLiteral("Stop this reply"), box);
    row->addWidget(m_stop, 0, Qt::AlignBottom);
    m_send =
        symbolButton(QStringLiteral("arrow.up"), 11, VelmorInk::onChosen(), QStringLiteral("Send (↩)"), box);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    column->addWidget(box);
    m_limitLine = new VelmorAgentLimitLine(m_d.showLimits, this);
    m_limitLine->hide();
    column->addWidget(m_limitLine);
    // The chat makes a folder in the home on its first turn; a visible folder appearing without a
    // word would puzzle, so until that turn is sent the composer says where it is and what for.
    // One line, like the limit line above it: a wrapping line settles its height late and would
    // move the reader's place in the thread.
    m_scratchLine = inkLabel(scratchWords(m_d.scratchFolder), systemFont(11), VelmorInk::faint(),
                             InkLabel{.elide = Qt::ElideRight, .narrows = true, .name = "scratchLine"}, this);
    m_scratchLine->setContentsMargins(14, 2, 0, 0);
    m_scratchLine->hide();
    column->addWidget(m_scratchLine);

    m_leaving =
        inkLabel(QString(), systemFont(13), QColor("#F4EFE6"), InkLabel{.wrap = true, .yields = true}, box);
    m_leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leaving->hide();
    auto* effect = new QGraphicsOpacityEffect(m_leaving);
    m_leaving->setGraphicsEffect(effect);

    connect(m_field, &VelmorChatField::submitted, this, &VelmorChatComposer::send);
    connect(m_send, &QToolButton::clicked, this, &VelmorChatComposer::send);
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (m_state.running()) m_d.thread->stop();
    });
    // Hold to talk, or tap to start and tap again to send. A release counts wherever the pointer is
    // let go: the button's own released() fires only over the button, and the field growing with the
    // words may move the button from under a still pointer.
    connect(m_mic, &QToolButton::pressed, this, &VelmorChatComposer::micPress);
    connect(m_mic, &QToolButton::released, this, &VelmorChatComposer::micRelease);
    m_mic->installEventFilter(this);
    if (m_d.voice) {
        connect(m_d.voice, &VelmorVoice::changed, this, [this] {
            const auto phase = m_d.voice->phase();
            if (phase != VelmorVoice::Phase::Listening && phase != VelmorVoice::Phase::Asking)
                m_micLatched = false;
            sync();
        });
        connect(m_d.voice, &VelmorVoice::sentByVoice, this, [this](const std::string& words) {
            // Only a message that went out as a turn can be taken back; a refused one is still
            // in the field.
            if (m_state.running() && m_state.draft().empty()) m_voiceWords = words;
            sync();
        });
        // The level moves many times a second: only the box's glowing edge is drawn again.
        connect(m_d.voice, &VelmorVoice::levelChanged, this, [this] {
            if (m_d.voice->phase() != VelmorVoice::Phase::Listening) return;
            auto* box = static_cast<InputBox*>(m_box);
            // A change too small to see draws nothing; a visible one draws only the edge's ring, not
            // the field and buttons inside it.
            const double level = std::round(m_d.voice->level() * 64) / 64;
            if (box->listening == 1 + level) return;
            box->listening = 1 + level;
            const QRect r = box->rect();
            box->update(QRegion(r).subtracted(QRegion(r.adjusted(2, 2, -2, -2))));
        });
    }

    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_syncing) return;
        m_state.setDraft(m_field->toPlainText().toStdString());
    });
    connect(&m_state, &ChatComposerState::changed, this, &VelmorChatComposer::sync);
    connect(&m_state, &ChatComposerState::draftChanged, this, &VelmorChatComposer::syncDraft);
    connect(m_d.model, &VelmorChatModel::changed, this, &VelmorChatComposer::sync);
    connect(m_d.thread, &VelmorThread::changed, this, &VelmorChatComposer::sync);
    if (m_d.focus) {
        connect(m_d.focus, &VelmorChatFocus::requested, this,
                [this] { QTimer::singleShot(kFocusDelayMs, this, &VelmorChatComposer::focusField); });
    }
    sync();
}

void VelmorChatComposer::takeBackVoice() {
    if (!m_voiceWords) return;
    const std::string words = std::move(*m_voiceWords);
    m_voiceWords.reset();
    m_d.thread->stop();
    m_d.thread->giveBack({words, {}});
    sync();
    focusField();
}

void VelmorChatComposer::micPress() {
    if (m_micPressed.isValid()) return;  // only the first change of a press counts
    m_micPressed.start();
    if (!m_micLatched && m_d.voice) m_d.voice->begin(std::nullopt);
}

void VelmorChatComposer::micRelease() {
    if (!m_micPressed.isValid()) return;  // this press's release was already taken
    const bool tap = m_micPressed.elapsed() < kTapMs;
    m_micPressed.invalidate();
    if (!m_d.voice) return;
    if (m_micLatched) {
        m_micLatched = false;
        m_d.voice->end(true);
    } else if (tap) {
        m_micLatched = true;
    } else {
        m_d.voice->end(true);
    }
}

bool VelmorChatComposer::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_mic && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
        micRelease();
    return QWidget::eventFilter(watched, e);
}

void VelmorChatComposer::syncDraft() {
    const QString draft = QString::fromStdString(m_state.draft());
    if (m_field->toPlainText() != draft) {
        m_syncing = true;
        m_field->setPlainText(draft);
        m_field->moveCursor(QTextCursor::End);
        m_syncing = false;
    }
    const bool canSend = m_d.model->canSend();
    m_send->setVisible(!m_state.running() || !m_state.draft().empty());
    m_send->setEnabled(canSend);
    if (m_sendDrawnEnabled == canSend) return;
    m_sendDrawnEnabled = canSend;
    m_send->setIcon(QIcon(VelmorSymbols::pixmap(QStringLiteral("arrow.up"), 15,
                                                canSend ? VelmorInk::onChosen() : VelmorInk::faint(), 2.0)));
    m_send->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:12px;background:%1;}")
                              .arg(VelmorInk::css(canSend ? VelmorInk::chosen() : VelmorInk::fill())));
}

void VelmorChatComposer::sync() {
    syncDraft();
    const auto& problem = m_state.problem();
    m_problem->setText(problem ? QString::fromStdString(*problem) : QString());
    m_problem->setVisible(problem.has_value());

    const bool unavailable = !m_d.voice || m_d.voice->phase() == VelmorVoice::Phase::Unavailable;
    const bool listening = m_d.voice && m_d.voice->phase() == VelmorVoice::Phase::Listening;
    m_voiceNote->setText(m_d.voice ? QString::fromStdString(m_d.voice->sentence())
                                   : QString::fromLatin1(VelmorTalkInput::kNotHere));
    m_voiceNote->setVisible(unavailable);
    static_cast<InputBox*>(m_box)->listening = listening ? 1 + m_d.voice->level() : 0;
    m_box->update();
    const QColor micColour = listening     ? QColor("#F5A524")
                             : unavailable ? QColor("#4E4A43")
                                           : QColor("#A39D92");
    m_mic->setIcon(QIcon(VelmorSymbols::pixmap(listening ? QStringLiteral("mic.fill") : QStringLiteral("mic"),
                                               18, micColour, 2.0)));

    if (m_shownThumbs != m_state.attachments()) {
        m_shownThumbs = m_state.attachments();
        retireLayoutItems(m_thumbRow);
        for (const auto& path : m_shownThumbs) {
            auto* thumb = new QToolButton(m_thumbs);
            thumb->setFixedSize(44, 44);
            QPixmap pic(QString::fromStdString(path));
            thumb->setIcon(QIcon(
                pic.isNull() ? pic
                             : pic.scaled(44, 44, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
            thumb->setIconSize(QSize(44, 44));
            thumb->setToolTip(QStringLiteral("Remove this picture"));
            thumb->setAccessibleName(QStringLiteral("Remove this picture"));
            thumb->setStyleSheet(
                QStringLiteral("QToolButton{border:1px solid rgba(255,255,255,0.1);border-radius:6px;}"));
            connect(thumb, &QToolButton::clicked, this, [this, path] { m_d.model->removeAttachment(path); });
            m_thumbRow->addWidget(thumb);
        }
        m_thumbRow->addStretch(1);
    }
    m_thumbs->setVisible(!m_shownThumbs.empty());

    // The answer to the words sent by voice has ended: they stand in the thread now.
    if (m_voiceWords && !m_state.running()) m_voiceWords.reset();
    if (m_voiceWords)
        m_voiceSentText->setText(QStringLiteral("Sent by voice: “") + QString::fromStdString(*m_voiceWords) +
                                 QStringLiteral("”"));
    m_voiceSent->setVisible(m_voiceWords.has_value());

    const auto& queued = m_d.thread->queued();
    if (queued) {
        m_queuedText->setText(QStringLiteral("Sends when Velmor finishes: “") +
                              QString::fromStdString(queued->text) + QStringLiteral("”"));
    }
    m_queued->setVisible(queued.has_value());

    const bool running = m_state.running();
    m_mic->setVisible(!running);
    m_stop->setVisible(running);
    setPlainToolTip(m_send,
                    running ? QStringLiteral("Send when Velmor finishes (↩)") : QStringLiteral("Send (↩)"));
    const bool firstDay = m_d.showsLimitLine && m_d.showsLimitLine();
    m_limitLine->setVisible(firstDay);
    m_scratchLine->setVisible(firstDay && !m_d.scratchFolder.isEmpty() && m_d.beforeFirstMessage &&
                              m_d.beforeFirstMessage());
}

QString VelmorChatComposer::scratchWords(const QString& folder) {
    return QStringLiteral("Chats that name no project folder work in ") + folder +
           QStringLiteral(", Velmor's scratch folder in your home, apart from your projects.");
}

void VelmorChatComposer::send() {
    const QString trimmed = QString::fromStdString(m_state.draft()).trimmed();
    m_d.model->send(false);
    if (trimmed.isEmpty() || !m_state.draft().empty()) return;
    if (m_d.sent) m_d.sent();
    fade(trimmed);
    sync();
}

void VelmorChatComposer::fade(const QString& text) {
    const int ghost = ++m_ghost;
    m_field->setPlaceholderText(QString());
    m_leaving->setText(text);
    const QRect fieldRect = m_field->geometry();
    m_leaving->setGeometry(fieldRect.left(), fieldRect.top(), fieldRect.width(),
                           std::min(fieldRect.height(), m_leaving->heightForWidth(fieldRect.width()) + 2));
    m_leaving->show();
    m_leaving->raise();
    const QPoint start = m_leaving->pos();
    const bool still = m_d.reduceMotion && m_d.reduceMotion();
    if (m_fade) m_fade->stop();
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setEasingCurve(QEasingCurve::InQuad);
    auto* effect = static_cast<QGraphicsOpacityEffect*>(m_leaving->graphicsEffect());
    effect->setOpacity(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, m_leaving,
            [this, effect, start, still](const QVariant& v) {
                const double t = v.toDouble();
                effect->setOpacity(1.0 - t);
                if (!still) m_leaving->move(start - QPoint(0, static_cast<int>(4 * t)));
            });
    connect(m_fade, &QVariantAnimation::finished, this, [this, ghost] {
        // A later send's copy is not cleared by an earlier fade's end.
        if (ghost != m_ghost) return;
        m_leaving->hide();
        m_field->setPlaceholderText(QStringLiteral("Ask Velmor"));
    });
    // The fade starts on the next turn, once the emptied field has drawn.
    QTimer::singleShot(0, m_fade, [anim = m_fade] { anim->start(QAbstractAnimation::DeleteWhenStopped); });
}

void VelmorChatComposer::focusField() {
    if (m_field->hasFocus()) return;
    if (m_d.mayFocus && !m_d.mayFocus()) return;
    m_field->setFocus(Qt::OtherFocusReason);
    m_field->moveCursor(QTextCursor::End);
}

}  // namespace velmor
