/*
 * Shows one step of a trail as a row: an icon on a vertical rail, a sentence, and an end mark with
 * the time taken. set() stores the step and fills the child labels from it, while paintEvent()
 * draws the rail and icon afresh from the stored step and flags. The sentence is held by two
 * labels, a plain and a shimmering one, and current() decides which of them is visible.
 */
#include "Velmor/chatview/VelmorTrailRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <chrono>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/TickerShimmerText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {

const QColor kSentence(0xA3, 0x9D, 0x92);
const QColor kTrailRowFailed(0xF4, 0x50, 0x5E);
const QColor kDone(0x6A, 0x65, 0x5D);
constexpr int kRail = 14;
constexpr int kIconHeight = 13;

// A failure outranks the kind, so a failed Read gets the cross and not the document. Other leaves
// the switch and ends at the sparkle.
QString symbolOf(const VelmorChatStep& s) {
    if (s.failed) return QStringLiteral("xmark");
    switch (s.kind) {
        case VelmorToolKind::Read:
            return QStringLiteral("doc.text");
        case VelmorToolKind::Run:
            return QStringLiteral("terminal");
        case VelmorToolKind::Search:
            return QStringLiteral("magnifyingglass");
        case VelmorToolKind::Edit:
            return QStringLiteral("pencil");
        case VelmorToolKind::Skill:
            return QStringLiteral("wand.and.stars");
        case VelmorToolKind::Web:
            return QStringLiteral("globe");
        case VelmorToolKind::Other:
            break;
    }
    return QStringLiteral("sparkle");
}

}  // namespace

VelmorTrailRow::VelmorTrailRow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setMaximumWidth(kMaxWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRail + 7, 0, 0, 0);  // the rail is painted in the margin
    row->setSpacing(0);
    // Cut at the end when the row is too narrow; the row's tooltip holds the step's detail.
    m_plain = inkLabel(QString(), systemFont(12, QFont::Medium), kSentence,
                       InkLabel{.elide = Qt::ElideRight, .tipWhileCut = false, .narrows = true}, this);
    row->addWidget(m_plain, 1);
    m_shimmer = new TickerShimmerText(QString(), true, 12, this);
    // Ignored lets the label shrink below its text's width, so a long sentence doesn't widen the
    // row.
    m_shimmer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(m_shimmer, 1);
    row->addSpacing(8);
    m_end = new QWidget(this);
    auto* end = new QHBoxLayout(m_end);
    end->setContentsMargins(0, 0, 0, 0);
    end->setSpacing(3);
    m_mark = new QLabel(m_end);
    m_mark->setTextFormat(Qt::PlainText);  // a picture only
    m_mark->setFixedSize(9, 9);
    end->addWidget(m_mark, 0, Qt::AlignVCenter);
    m_duration = inkLabel(QString(), systemFont(10.5), kDone, false, m_end);
    end->addWidget(m_duration, 0, Qt::AlignVCenter);
    row->addWidget(m_end, 0);
}

QString VelmorTrailRow::symbol() const {
    return symbolOf(m_step);
}

QString VelmorTrailRow::endMark() const {
    if (m_step.running()) return {};
    return m_step.failed ? QStringLiteral("xmark") : QStringLiteral("checkmark");
}

// set() leaves the label's old text in place while a step runs, so the running state is checked
// here first.
QString VelmorTrailRow::endText() const {
    return m_step.running() ? QString() : m_duration->text();
}

// isHidden() tells what set() chose even before the row itself is on screen, when isVisible()
// would still be false.
bool VelmorTrailRow::shimmers() const {
    return !m_shimmer->isHidden();
}

QColor VelmorTrailRow::iconColour() const {
    if (m_step.failed) return kTrailRowFailed;
    QColor c(toolKindColour(m_step.kind));
    if (!current()) c.setAlphaF(0.7);
    return c;
}

void VelmorTrailRow::set(const VelmorChatStep& step, bool first, bool last, bool live, bool still) {
    m_step = step;
    m_first = first;
    m_last = last;
    m_live = live;
    const QString sentence = QString::fromStdString(step.text);
    setPlainToolTip(this, QString::fromStdString(step.detail));
    setAccessibleName(sentence);
    m_plain->setText(sentence);
    QColor plain = step.failed ? kTrailRowFailed : kSentence;
    if (step.failed) plain.setAlphaF(0.85);
    setLabelColor(m_plain, plain);
    m_shimmer->setText(sentence);
    m_shimmer->setPaused(!current() || still);
    // These two are opposites, so one sentence shows at a time and takes the stretch. `still` only
    // pauses the shimmer and doesn't swap the labels.
    m_plain->setVisible(!current());
    m_shimmer->setVisible(current());
    m_end->setVisible(!step.running());
    if (!step.running()) {
        const QColor endColour = step.failed ? kTrailRowFailed : kDone;
        m_mark->setPixmap(VelmorSymbols::pixmap(endMark(), 8, endColour, devicePixelRatioF()));
        QString took;
        // rfind from position 0 is a prefix test: "old-3" matches, "a-old-3" does not. Steps with
        // that prefix, or with no end time, get no duration. Otherwise the difference is kept in
        // fractional seconds, so 1500 ms reaches format() as 1.5.
        if (step.id.rfind("old-", 0) != 0 && step.ended) {
            const double secs = std::chrono::duration<double>(*step.ended - step.started).count();
            took = QString::fromStdString(VelmorChatStep::format(secs));
        }
        m_duration->setText(took);
        // Hiding the empty label also drops its spacing, which leaves the mark alone at the right
        // edge.
        m_duration->setVisible(!took.isEmpty());
        setLabelColor(m_duration, endColour);
    }
    update();
}

void VelmorTrailRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int lineAbove = (kHeight - kIconHeight) / 2;
    const QColor line = QColor(255, 255, 255, qRound(0.12 * 255));
    const QRectF above(kRail / 2.0 - 0.5, 0, 1, lineAbove);
    // The lower piece takes what the integer division left over, so both pieces and the icon's 13
    // add up to the full height: a height of 24 would give 5 above and 6 below. Both reach the
    // row's edge, where a neighbouring row's line can meet them.
    const QRectF below(kRail / 2.0 - 0.5, lineAbove + kIconHeight, 1, kHeight - lineAbove - kIconHeight);
    if (!m_first) p.fillRect(above, line);
    if (!m_last) p.fillRect(below, line);
    // The icon, about 8.5 points, centred in its 14 by 13 frame.
    const QRectF icon(kRail / 2.0 - 4.5, lineAbove + kIconHeight / 2.0 - 4.5, 9, 9);
    VelmorSymbols::paint(p, symbol(), icon, iconColour());
}

}  // namespace velmor
