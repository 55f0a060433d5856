/*
 * Draws a one-line button by hand: an optional duration, a chevron, a summary and an optional dot.
 * set() takes the content and asks for a new layout and a repaint; setTurn() asks for the repaint
 * alone, since the turn changes no width. sizeHint() and paintEvent() add up the same pieces from
 * the same constants and tookText(), so a change to one belongs in the other too, or the summary
 * may be cut at the very width the hint asked for.
 */
#include "Velmor/chatview/VelmorTrailFold.h"

#include <QFontMetrics>
#include <QPainter>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {
namespace {

const QColor kInk = VelmorInk::faint();
const QColor kFailed(0xF4, 0x50, 0x5E);
constexpr int kGap = 5;
constexpr int kChevron = 12;
constexpr int kDot = 5;

QString tookText(const QString& took) {
    return took + QStringLiteral("  \u00B7");
}

}  // namespace

VelmorTrailFold::VelmorTrailFold(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("trailFold"));
    setCursor(Qt::PointingHandCursor);
    setFont(systemFont(11));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VelmorTrailFold::set(const std::optional<QString>& took, const QString& summary, bool failed) {
    m_took = took;
    m_summary = summary;
    m_failed = failed;
    setText(took ? tookText(*took) + QLatin1Char(' ') + summary : summary);
    setAccessibleName(text());
    updateGeometry();
    update();
}

void VelmorTrailFold::setTurn(double turn) {
    m_turn = turn;
    update();
}

QSize VelmorTrailFold::sizeHint() const {
    const QFontMetrics fm(font());
    int w = kChevron + kGap + fm.horizontalAdvance(m_summary);
    if (m_took) w += fm.horizontalAdvance(tookText(*m_took)) + kGap;
    if (m_failed) w += kGap + kDot;
    return {w, std::max(fm.height(), 16)};
}

void VelmorTrailFold::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    p.setPen(kInk);
    const QFontMetrics fm(font());
    const int mid = height() / 2;
    int x = 0;
    if (m_took) {
        const QString t = tookText(*m_took);
        p.drawText(QRect(x, 0, fm.horizontalAdvance(t), height()), Qt::AlignVCenter | Qt::AlignLeft, t);
        x += fm.horizontalAdvance(t) + kGap;
    }
    // The chevron turns a quarter, from pointing right to pointing down.
    p.save();
    // With the origin at the chevron's middle it turns in place; a turn of 0.5 is 45 degrees.
    p.translate(x + kChevron / 2.0, mid);
    p.rotate(90 * m_turn);
    VelmorSymbols::paint(p, QStringLiteral("chevron.right"), QRectF(-4, -4, 8, 8), kInk);
    p.restore();
    x += kChevron + kGap;
    // The dot and its gap, 10 together, are held back first, so a long summary can't push the dot
    // out. At width 200, failed and without a duration, x is 17 and the summary gets 173.
    const int room = width() - x - (m_failed ? kGap + kDot : 0);
    const QString summary = fm.elidedText(m_summary, Qt::ElideRight, std::max(0, room));
    p.drawText(QRect(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, summary);
    x += fm.horizontalAdvance(summary);
    if (m_failed) {
        p.setPen(Qt::NoPen);
        p.setBrush(kFailed);
        p.drawEllipse(QRectF(x + kGap, mid - kDot / 2.0, kDot, kDot));
    }
}

}  // namespace velmor
