/*
 * Shows a list of steps as a column that is brought up to date by comparing it with the last one.
 * Both set, which brings new data, and toggle, which flips the fold, end in rebuild. That picks
 * the steps to list, reuses rows by step id, retires the ones that dropped out and places the rest
 * in order, then lets easeHeight move the column to its new size. Step ids have to be unique,
 * because the row map is keyed by them.
 */
#include "Velmor/chatview/VelmorChatTrail.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "Velmor/chatview/VelmorMotionEffect.h"
#include "Velmor/chatview/VelmorTrailFold.h"
#include "Velmor/chatview/VelmorTrailRow.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {

const QColor kFaint = VelmorInk::faint();
constexpr double kEnterFrom = VelmorTrailRow::kHeight;  // rows come in from one row below

}  // namespace

// The order of the column matters: fold line at 0, spacer at 1, count line at 2, rows after it.
// rebuild reaches the spacer by its index and finds the rows' place from the count line.
VelmorChatTrail::VelmorChatTrail(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatTrail"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_fold = new VelmorTrailFold(this);
    m_fold->hide();
    connect(m_fold, &QAbstractButton::clicked, this, &VelmorChatTrail::toggle);
    m_column->addWidget(m_fold, 0, Qt::AlignLeft);
    m_column->addSpacing(0);
    QLabel* count = inkLabel(QString(), systemFont(11), kFaint, false, this);
    count->setContentsMargins(20, 0, 0, 0);
    count->setFixedHeight(19);
    count->hide();
    m_count = count;
    m_column->addWidget(m_count);
    setVisible(false);
}

QString VelmorChatTrail::earlier(std::size_t hidden) {
    return QStringLiteral("%1 earlier step%2").arg(hidden).arg(hidden == 1 ? "" : "s");
}

// Equal input returns early, so repeated updates neither rebuild the rows nor restart an
// animation. The fold state is kept across calls.
void VelmorChatTrail::set(std::vector<VelmorChatStep> steps, bool running, std::optional<QString> took) {
    if (steps == m_steps && running == m_running && took == m_took) return;
    m_steps = std::move(steps);
    m_running = running;
    m_took = std::move(took);
    rebuild(false);
}

void VelmorChatTrail::toggle() {
    m_unfolded = !m_unfolded;
    rebuild(true);
}

// at() throws on an unknown id, so m_listed may name only steps that have a row; rebuild restores
// this before it ends.
std::vector<VelmorTrailRow*> VelmorChatTrail::rows() const {
    std::vector<VelmorTrailRow*> out;
    for (const auto& id : m_listed) out.push_back(m_rows.at(id));
    return out;
}

VelmorTrailRow* VelmorChatTrail::row(const std::string& stepId) const {
    auto it = m_rows.find(stepId);
    return it == m_rows.end() ? nullptr : it->second;
}

// Eases from the given height to the one the layout now asks for. A from of 0, as for a trail that
// was not on screen, means a jump with no animation.
void VelmorChatTrail::easeHeight(int from, const VelmorChatMotion::Curve& curve) {
    m_lastCurve = curve;
    if (m_heightAnimation) m_heightAnimation->stop();
    // The height the column will have once the layout settles.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    m_column->activate();
    const int to = sizeHint().height();
    if (from == to || from <= 0 || !isVisible()) return;
    setFixedHeight(from);
    auto* a = new QVariantAnimation(this);
    a->setStartValue(from);
    a->setEndValue(to);
    a->setDuration(curve.ms);
    a->setEasingCurve(curve.easing);
    connect(a, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setFixedHeight(v.toInt()); });
    connect(a, &QVariantAnimation::finished, this, [this] {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    });
    m_heightAnimation = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void VelmorChatTrail::rebuild(bool animateFold) {
    // Only a trail already on screen animates its changes.
    const bool onScreen = isVisible();
    // Read before anything changes, since this is the height the easing starts from.
    const int before = onScreen ? height() : 0;
    setVisible(!m_steps.empty());
    if (m_steps.empty()) {
        for (auto& [id, row] : m_rows) retireWidget(row);
        m_rows.clear();
        m_listed.clear();
        return;
    }
    const bool still = reduce();

    // The fold line, only for a finished trail.
    const bool folds = !m_running;
    if (folds) {
        const bool failed = std::any_of(m_steps.begin(), m_steps.end(), [](auto& s) { return s.failed; });
        m_fold->set(m_took, QString::fromStdString(VelmorChatStep::foldLine(m_steps)), failed);
        QStringList details;
        for (const auto& s : m_steps) details << QString::fromStdString(s.detail);
        setPlainToolTip(m_fold,
                        m_unfolded ? QStringLiteral("Fold the steps") : details.join(QLatin1Char('\n')));
        const double turn = m_unfolded ? 1 : 0;
        if (m_turnAnimation) m_turnAnimation->stop();
        const auto curve = VelmorChatMotion::trailFold(still);
        if (animateFold && onScreen) {
            auto* a = new QVariantAnimation(this);
            // Starts from the current turn, so a click halfway reverses smoothly: at 0.4 on the
            // way to 1 it goes from 0.4 back to 0.
            a->setStartValue(m_fold->turn());
            a->setEndValue(turn);
            a->setDuration(curve.ms);
            a->setEasingCurve(curve.easing);
            connect(a, &QVariantAnimation::valueChanged, m_fold,
                    [this](const QVariant& v) { m_fold->setTurn(v.toDouble()); });
            m_turnAnimation = a;
            a->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            m_fold->setTurn(turn);
        }
    }
    m_fold->setVisible(folds);
    // Index 1 is the spacer from the constructor. A changed spacer takes effect only once the
    // layout is invalidated, hence the next call.
    m_column->itemAt(1)->spacerItem()->changeSize(0, folds && m_unfolded ? 3 : 0);
    m_column->invalidate();

    // Which steps are listed: all when unfolded, the newest six of a running trail, none folded.
    std::size_t first = 0, end = m_steps.size();
    // With 9 steps running, first is 3: steps 3 to 8 are listed and the count line reads "3
    // earlier steps".
    if (m_running && m_steps.size() > kLiveRows) first = m_steps.size() - kLiveRows;
    if (!m_running && !m_unfolded) first = end;
    m_count->setVisible(m_running && first > 0);
    if (m_running && first > 0) static_cast<QLabel*>(m_count)->setText(earlier(first));

    std::vector<std::string> listed;
    for (std::size_t i = first; i < end; ++i) listed.push_back(m_steps[i].id);
    // Compares ids and their order only, so a step whose text changes updates its row without
    // easing the height.
    const bool changed = listed != m_listed;

    // Rows no longer listed fade out, then go.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (std::find(listed.begin(), listed.end(), it->first) != listed.end()) {
            ++it;
            continue;
        }
        VelmorTrailRow* gone = it->second;
        it = m_rows.erase(it);
        if (onScreen && gone->isVisible()) {
            // Its picture stays where it stood and fades while the column closes up.
            auto* ghost = new QLabel(this);
            ghost->setTextFormat(Qt::PlainText);  // a picture only
            ghost->setObjectName(QStringLiteral("leavingStep"));
            // Grabbed before the row is retired. The label is not in the layout, so it takes no
            // room while the column shrinks beneath it.
            ghost->setPixmap(gone->grab());
            ghost->setGeometry(gone->geometry());
            ghost->show();
            ghost->raise();
            VelmorMotionEffect::play(ghost, {}, {0, 1, 0}, VelmorChatMotion::trailRows(still),
                                     [ghost] { ghost->deleteLater(); });
        }
        retireWidget(gone);
    }
    const std::string lastId = m_steps.back().id;
    // A hidden count line still holds its index, so this is the first row's place whether or not
    // it shows.
    int at = m_column->indexOf(m_count) + 1;
    for (std::size_t i = first; i < end; ++i, ++at) {
        const VelmorChatStep& step = m_steps[i];
        VelmorTrailRow* row = this->row(step.id);
        const bool fresh = row == nullptr;
        if (fresh) {
            row = new VelmorTrailRow(this);
            m_rows[step.id] = row;
        }
        // A new row has index -1 and so is inserted here too; a kept row moves only if its place
        // changed.
        if (m_column->indexOf(row) != at) {
            m_column->removeWidget(row);
            m_column->insertWidget(at, row);
        }
        // The second argument is true only for the very first step, so no row gets it while
        // earlier steps are hidden.
        row->set(step, i == first && first == 0, step.id == lastId, m_running, still);
        row->show();
        // A new row of a trail on screen comes in from below while fading in; only fades under
        // reduce motion.
        if (fresh && onScreen) {
            VelmorMotionEffect::play(row, {0, 1, still ? 0 : kEnterFrom}, {},
                                     VelmorChatMotion::trailRows(still));
        }
    }
    // Set last, when each listed id has its row in m_rows, as rows() needs.
    m_listed = std::move(listed);
    if (changed || animateFold)
        easeHeight(before,
                   animateFold ? VelmorChatMotion::trailFold(still) : VelmorChatMotion::trailRows(still));
}

// Asks isHidden, not isVisible, so the lines are also right while the trail's window is not on
// screen.
QStringList VelmorChatTrail::shownLines() const {
    QStringList out;
    if (!m_fold->isHidden()) out << m_fold->text();
    if (!m_count->isHidden()) out << static_cast<QLabel*>(m_count)->text();
    for (const auto* row : rows()) out << QString::fromStdString(row->step().text);
    return out;
}

}  // namespace velmor
