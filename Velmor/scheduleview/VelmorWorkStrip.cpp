/*
 * Rebuilds one column of quiet line, start card and list from the model. A model change is queued
 * by scheduleRedraw and ends in redraw, which replaces the quiet line and the list but keeps an
 * open card; a draft change refreshes the card alone.
 */
#include "Velmor/scheduleview/VelmorWorkStrip.h"

#include <QPainter>
#include <QVBoxLayout>
#include <chrono>

#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/schedule/VelmorWorkDraft.h"
#include "Velmor/scheduleview/VelmorWorkList.h"
#include "Velmor/scheduleview/VelmorWorkQuietLine.h"
#include "Velmor/scheduleview/VelmorWorkStartCard.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

VelmorWorkStrip::VelmorWorkStrip(VelmorWork& work, VelmorWorkDraft& draft, Deps services, QWidget* parent)
    : QWidget(parent), m_work(work), m_draft(draft), m_s(std::move(services)) {
    setObjectName("workStrip");
    setFont(systemFont(11));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 4, 0, 4);
    column->setSpacing(6);
    connect(&m_work, &VelmorWork::changed, this, &VelmorWorkStrip::scheduleRedraw);
    connect(&m_draft, &VelmorWorkDraft::changed, this, [this] {
        if (m_card) m_card->refresh();
    });
    redraw();
}

// These are the conditions under which redraw makes a child; a new kind of child needs its
// condition here too, or it would sit in a hidden strip.
bool VelmorWorkStrip::shows(const VelmorWork& work) {
    return work.composing() || !work.rows().empty() || !work.quietNotice().empty() || work.damaged();
}

void VelmorWorkStrip::scheduleRedraw() {
    // Several changes before the event loop runs give one redraw: the first sets the flag, the
    // rest return here.
    if (m_pending) return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before redraw, so a change signalled during it queues another redraw instead
            // of being dropped.
            m_pending = false;
            redraw();
        },
        Qt::QueuedConnection);
}

void VelmorWorkStrip::redraw() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // With no earlier notice m_quiet is still null here, so retireWidget must accept null.
    retireWidget(m_quiet);
    m_quiet = nullptr;
    retireWidget(m_list);
    m_list = nullptr;
    setVisible(shows(m_work));
    if (!m_work.quietNotice().empty()) {
        m_quiet = new VelmorWorkQuietLine(m_work, this);
        column->insertWidget(0, m_quiet);
    }
    if (m_work.composing()) {
        if (!m_card) {
            m_card = new VelmorWorkStartCard(m_work, m_draft, m_s.pickProject, this);
            // The quiet line, when present, has just taken index 0, so the card goes to 1.
            column->insertWidget(m_quiet ? 1 : 0, m_card);
        } else {
            m_card->refresh();
        }
    } else if (m_card) {
        retireWidget(m_card);
        m_card = nullptr;
    }
    if (!m_work.rows().empty() || m_work.damaged()) {
        double now = 0;
        if (m_s.now) {
            now = m_s.now();
        } else {
            using namespace std::chrono;
            now = duration<double>(system_clock::now().time_since_epoch()).count();
        }
        m_list = new VelmorWorkList(m_work, now, m_s.reveal, this);
        column->addWidget(m_list);
    }
}

void VelmorWorkStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::withAlpha(Qt::white, 0.08));
}

}  // namespace velmor
