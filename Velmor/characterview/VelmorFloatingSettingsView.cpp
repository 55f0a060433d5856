/*
 * Builds the settings section for the floating character and keeps its controls in step with the
 * stored preferences. A flip of the switch goes through setOn, which ends any hiding, stores the
 * choice and then brings the hidden line and the warning up to date. Being shown repeats the
 * hide-until check and asks again about desktop notifications. That answer may arrive later, so it
 * is matched to its question before it changes the warning.
 */
#include "Velmor/characterview/VelmorFloatingSettingsView.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

VelmorFloatingSwitch::VelmorFloatingSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setAccessibleName("Show Velmor on the screen");
}

void VelmorFloatingSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset leaves 31 by 17 of the 32 by 18 button, so the knob is 13 wide. Its
    // left edge sits at 2.5 when off and 16.5 when on.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? VelmorInk::green() : VelmorInk::withAlpha(VelmorInk::faint(), 0.5));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double d = r.height() - 4;
    const double x = isChecked() ? r.right() - 2 - d : r.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 2, d, d));
}

// The settings pointer is read in the initialiser list, so it must be set. m_deps has to stay
// declared before m_on and m_size, which are read through it.
VelmorFloatingSettingsView::VelmorFloatingSettingsView(Deps deps, QWidget* parent)
    : QWidget(parent), m_deps(std::move(deps)), m_on(m_deps.settings->on()), m_size(m_deps.settings->size()) {
    setObjectName("floatingSettings");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(18);

    m_switch = new VelmorFloatingSwitch;
    m_switch->setObjectName("floatingOn");
    // Set before the signal is connected; otherwise opening the page would run setOn and wipe a
    // hide-until time still in force.
    m_switch->setChecked(m_on);
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) { setOn(on); });
    m_layout->addWidget(new VelmorInkRow(
        "Show Velmor on the screen",
        "A small Velmor floats in the corner. Drag it anywhere. It changes shape for a reminder and says "
        "it in a small bubble. Click it to open Velmor. Right click to hide it for an hour. Default: on.",
        m_switch, this));

    auto* sizes = new QWidget(this);
    auto* column = new QVBoxLayout(sizes);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(inkLabel("How big", systemFont(13, QFont::Medium), VelmorInk::text(), false, sizes));
    m_choice = new VelmorInkChoice(
        {{"Small", QVariant(int(VelmorFloatingSize::Small))},
         {"Medium", QVariant(int(VelmorFloatingSize::Medium))}},
        QVariant(int(m_size)), [this](const QVariant& v) { pickSize(VelmorFloatingSize(v.toInt())); }, sizes);
    column->addWidget(m_choice, 0, Qt::AlignLeft);
    column->addWidget(inkLabel("Default: medium. When it is off, reminders come as desktop notifications.",
                               systemFont(11.5), VelmorInk::faint(), true, sizes));
    m_layout->addWidget(sizes);
    // Comes last because it uses the switch and inserts into the finished layout.
    updateHidden();
}

void VelmorFloatingSettingsView::showEvent(QShowEvent* e) {
    // The hide may have run out, or notification access may have changed, since the page was last
    // seen.
    QWidget::showEvent(e);
    updateHidden();
    lookAtNotices();
}

void VelmorFloatingSettingsView::setOn(bool on) {
    m_on = on;
    // Either way the person has decided now: an hour's hiding ends with it.
    if (m_deps.settings->hiddenUntil()) m_deps.settings->setHiddenUntil(std::nullopt);
    // Both setters only queue their refresh, so the panel reads the store after the two writes are
    // done.
    m_deps.settings->setOn(on);
    updateHidden();
    lookAtNotices();
    updateWarning();
}

void VelmorFloatingSettingsView::updateHidden() {
    const std::optional<double> until = m_deps.settings->hiddenUntil();
    const double now = m_deps.wallNow ? m_deps.wallNow() : QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // With a hide-until of 1000, the character counts as hidden at 999 and no longer at 1000.
    const bool hidden = m_on && until && *until > now;
    if (m_switch->isChecked() != (m_on && !hidden)) {
        // Without the blocker, standing the switch off for a hide would reach setOn(false), which
        // erases the hide-until time and stores the character as off.
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(m_on && !hidden);
    }
    if (!hidden) {
        if (m_hidden) retireWidget(m_hidden);
        // Cleared so that the next hide makes a new label instead of writing to the retired one.
        m_hidden = nullptr;
        return;
    }
    const QTime at = QDateTime::fromMSecsSinceEpoch(qint64(*until * 1000)).time();
    const QString text = QString("Hidden until %1. Turn it on to show it now.").arg(at.toString("HH:mm"));
    if (!m_hidden) {
        m_hidden = inkLabel(text, systemFont(11.5), VelmorInk::soft(), true, this);
        m_hidden->setObjectName("floatingHiddenUntil");
        // Index 1 is just below the switch row. The warning uses the same place, but this line
        // needs m_on true and the warning needs it false.
        m_layout->insertWidget(1, m_hidden);
    } else {
        m_hidden->setText(text);
    }
}

// Changes the size alone: the on state and any hide-until time stay as they are.
void VelmorFloatingSettingsView::pickSize(VelmorFloatingSize size) {
    m_size = size;
    m_choice->setSelected(QVariant(int(size)));
    m_deps.settings->setSize(size);
}

void VelmorFloatingSettingsView::lookAtNotices() {
    if (!m_deps.noticeAccess) {
        m_noticesOff = false;
        updateWarning();
        return;
    }
    // Only the newest question's answer counts.
    const int asked = ++m_asked;
    // The answer may come after the page is gone, so the callback holds a guarded pointer. If the
    // page is shown twice, the answer to question 1 is dropped once question 2 has been asked.
    QPointer<VelmorFloatingSettingsView> self(this);
    m_deps.noticeAccess([self, asked](NoticeAccess access) {
        if (!self || self->m_asked != asked) return;
        // Unknown counts as not denied, so the warning waits for a definite refusal.
        self->m_noticesOff = access == NoticeAccess::Denied;
        self->updateWarning();
    });
}

void VelmorFloatingSettingsView::updateWarning() {
    // Acts only when the wanted state differs from what is on screen, so repeated calls neither
    // stack notices nor rebuild the one showing.
    const bool show = !m_on && m_noticesOff;
    if (show && !m_warning) {
        m_warning = new VelmorInkNotice(VelmorInk::amber(),
                                        "Reminders reach no one now: Velmor is off the screen and desktop "
                                        "notifications are off for Velmor.",
                                        std::nullopt, {}, this);
        m_layout->insertWidget(1, m_warning);
    } else if (!show && m_warning) {
        retireWidget(m_warning);
        m_warning = nullptr;
    }
}

}  // namespace velmor
