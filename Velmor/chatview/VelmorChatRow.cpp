/*
 * Builds the widget for one chat message, choosing between a right-aligned row for the person and
 * a left-aligned one for the reply. A row is a snapshot: it reads the message and the callbacks'
 * values while it is being built and keeps no link to the message, so a changed message needs a
 * new row. waitingText() and took() decide which status lines a reply gets, and thumb() draws the
 * attached pictures.
 */
#include "Velmor/chatview/VelmorChatRow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "Velmor/chatview/VelmorChatTrail.h"
#include "Velmor/chatview/VelmorThreadDocs.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor::VelmorChatRow {
namespace {

namespace R = VelmorChatRows;
using State = VelmorChatMessage::State;

// The menu only where there are words to copy.
void addMenu(QWidget* row, const VelmorChatMessage& m, const Deps& d) {
    if (m.text.empty()) return;
    R::addMessageMenu(row, d.actions,
                      {m.id, m.text, m.role == VelmorChatMessage::Role::Velmor, m.state == State::Streaming});
}

QWidget* userRow(const VelmorChatMessage& m, const Deps& d, QWidget* parent) {
    auto* row = new QWidget(parent);
    // The line under a bubble not sent stands under the row, not in the bubble's column: a column
    // wider than the bubble would lay its wrapped words out for a width they are not given.
    auto* rows = new QVBoxLayout(row);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    auto* l = new QHBoxLayout;
    l->setSpacing(0);
    rows->addLayout(l);
    // The fixed gap keeps at least 120 pixels free on the left, and the stretch after it pushes
    // the bubble to the right edge.
    l->addSpacing(120);
    l->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    if (!m.images.empty()) {
        auto* pictures = new QHBoxLayout;
        pictures->setSpacing(6);
        pictures->addStretch(1);
        for (const auto& path : m.images) pictures->addWidget(thumb(path, kThumbSide, row));
        column->addLayout(pictures);
    }
    if (!m.text.empty()) {
        QWidget* b = R::bubble(m.text, row);
        // Replaces the font of the first label found inside the bubble, so it relies on that label
        // being the one that holds the words.
        if (auto* words = b->findChild<QLabel*>()) words->setFont(systemFont(13.5));
        column->addWidget(b, 0, Qt::AlignRight);
    }
    // Both are needed: a failed message without a note gets neither the reason nor the link.
    if (m.state == State::Failed && m.note) {
        // Not sent: why, in the failure colour, and the way to send it again.
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addStretch(1);
        QLabel* why =
            inkLabel(QString::fromStdString(*m.note), systemFont(11.5), VelmorInk::amber(), R::kPhrase, row);
        why->setObjectName(QStringLiteral("notSentLine"));
        line->addWidget(why, 0, Qt::AlignVCenter);
        if (d.sendAgain) {
            auto* again = new VelmorInkLink(QStringLiteral("Try again"), d.sendAgain, row);
            again->setObjectName(QStringLiteral("sendAgainLink"));
            // While sending again is held, the link stays visible but disabled.
            again->setEnabled(!d.sendAgainHeld);
            line->addWidget(again, 0, Qt::AlignVCenter);
        }
        rows->addLayout(line);
    }
    l->addLayout(column);
    addMenu(row, m, d);
    return row;
}

// Stacks the parts from top to bottom: the words or a waiting line, then a note, then the trail or
// the bare duration. Each part is left out when the message has nothing for it.
QWidget* replyRow(const VelmorChatMessage& m, bool running, const Deps& d, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!m.text.empty()) {
        column->addWidget(R::speaker(false, row));
        VelmorDocumentView::Options options;
        options.compact = true;
        options.selectable = false;
        const VelmorDoc& doc =
            VelmorThreadDocs::messages().doc(m.id, m.text, true, d.root ? d.root() : std::nullopt);
        auto* words = new VelmorDocumentView(doc, options, row);
        words->setMaximumWidth(R::kMaxWidth + 2 * VelmorDocumentView::kHighlightReach);
        // With the view as context object, the connection ends when the view is destroyed.
        if (d.link) QObject::connect(words, &VelmorDocumentView::linkActivated, words, d.link);
        column->addWidget(words, 0, Qt::AlignLeft);
    } else if (auto waiting = waitingText(m)) {
        column->addWidget(inkLabel(*waiting, systemFont(12), QColor(0xA3, 0x9D, 0x92), R::kQuiet, row));
    }
    if (m.note) {
        // Unlike the person's row, a reply shows its note in any state, and the colour alone marks
        // a failure.
        const QColor colour = m.state == State::Failed ? QColor(0xF5, 0xA5, 0x24) : QColor(0xA3, 0x9D, 0x92);
        column->addWidget(
            inkLabel(QString::fromStdString(*m.note), systemFont(11.5), colour, R::kQuiet, row));
    }
    // Goes to the trail when there are steps and gets a line of its own otherwise, so it is placed
    // once.
    const auto duration = took(m);
    if (auto steps = m.trail(); !steps.empty()) {
        auto* trail = new VelmorChatTrail(row);
        // Set before the steps, so the preference is already in place when they arrive.
        trail->setReduceMotion(d.reduceMotion);
        trail->set(std::move(steps), running, duration);
        column->addWidget(trail);
    } else if (duration) {
        column->addWidget(inkLabel(*duration, systemFont(11), VelmorInk::faint(), R::kQuiet, row));
    }
    addMenu(row, m, d);
    return row;
}

}  // namespace

QWidget* make(const VelmorChatMessage& message, bool running, const Deps& deps, QWidget* parent) {
    // Any role other than Velmor is drawn as the person's row.
    return message.role == VelmorChatMessage::Role::Velmor ? replyRow(message, running, deps, parent)
                                                           : userRow(message, deps, parent);
}

QWidget* thumb(const std::string& path, int side, QWidget* parent) {
    auto* picture = new QLabel(parent);
    picture->setFixedSize(side, side);
    picture->setAlignment(Qt::AlignCenter);
    setPlainToolTip(picture, QFileInfo(QString::fromStdString(path)).fileName());
    picture->setStyleSheet(
        QStringLiteral(
            "QLabel{border:1px solid rgba(255,255,255,26);background:rgba(255,255,255,13);color:%1;}")
            .arg(VelmorInk::css(VelmorInk::faint())));
    // Only as much of the file is decoded as the square shows.
    QImageReader reader(QString::fromStdString(path));
    // The size is asked for before decoding. When the reader cannot tell it, no scaled size is set
    // and the picture is decoded in full. For a side of 60, a 4000 x 3000 picture is decoded at 80
    // x 60: the short edge fills the square and the long one overhangs.
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    }
    const QImage image = reader.read();
    // A missing or unreadable file still gives a square of the same size, with a word in place of
    // the picture, so the row keeps its layout.
    if (image.isNull()) {
        picture->setText(QStringLiteral("Picture"));
        picture->setFont(systemFont(10));
        return picture;
    }
    // Filled and cropped to the square.
    const QImage filled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    picture->setPixmap(QPixmap::fromImage(
        filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side)));
    return picture;
}

std::optional<QString> waitingText(const VelmorChatMessage& message) {
    // As soon as a reply has words, or is no longer streaming, there is no waiting line. Until
    // then the text depends on whether any step has been recorded.
    if (!message.text.empty() || message.state != State::Streaming) return std::nullopt;
    return message.trail().empty() ? QStringLiteral("Velmor is thinking…")
                                   : QStringLiteral("Velmor is working…");
}

std::optional<QString> took(const VelmorChatMessage& message) {
    // No time is given while the reply is streaming, even if a duration is already set. Afterwards
    // 2540 ms reads "2.5 s".
    if (!message.durationMs || message.state == State::Streaming) return std::nullopt;
    return QString::asprintf("%.1f s", static_cast<double>(*message.durationMs) / 1000.0);
}

}  // namespace velmor::VelmorChatRow
