/*
 * Builds the small row that tells how fresh a runner-written page is, in a form settled once in
 * the constructor. While this very page is being written it holds a spinner, a seconds count and a
 * stop button. Otherwise it holds the last failure or the result of written(), and a write-again
 * button if there is a page. Afterwards only tick() changes anything, so a change in the model
 * needs a new control.
 */
#include "Velmor/todayview/VelmorRefreshControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>

#include "Velmor/runner/VelmorRoute.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/todayview/VelmorTodayPieces.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorToolTip.h"
#include "shared/text/Counted.h"

namespace velmor {

namespace {

VelmorToday::Time wallNow(const VelmorTodayDeps& s) {
    // A clock given by the services wins over the system clock. It counts in fractional seconds,
    // hence the cast to the time point's own unit.
    if (!s.now) return std::chrono::system_clock::now();
    return VelmorToday::Time(
        std::chrono::duration_cast<VelmorToday::Time::duration>(std::chrono::duration<double>(s.now())));
}

}  // namespace

QString VelmorRefreshControl::rewriteHelp(const VelmorTodayModel& today, VelmorRoute route) {
    // The person knows the runner as the helper that Getting started installs; its version is ours.
    if (!today.runnerReady()) return QString("Install the helper first (Getting started, The helper)");
    // Past this test a run is on, so running() can be dereferenced for the name below. The route
    // matters only while idle.
    if (!today.running()) {
        return QString::fromStdString("Ask Velmor to write it again (" + routeWords(route) +
                                      ", about a minute)");
    }
    return QString::fromStdString("Velmor is writing " + today.running()->name() + "; one at a time");
}

VelmorRefreshControl::Status VelmorRefreshControl::written(const VelmorTodayModel::Page& page,
                                                           const std::optional<VelmorSummary>& summary,
                                                           VelmorToday::Time now) {
    Status s;
    if (!page.head.written) return s;
    // Without a summary nothing counts as new. With n = 2 the text gains " · 2 new since" and
    // fresh is set; with 0 the text ends at the stamp and the help says the page is up to date.
    const int n = summary ? VelmorToday::newer(*summary, page.head.written) : 0;
    std::string text = "written " + VelmorToday::clock(*page.head.written, now);
    if (n >= 1) text += " \u00B7 " + std::to_string(n) + " new since";
    s.text = QString::fromStdString(text);
    s.help = n == 0 ? QString("Up to date with the summary")
                    : QString::fromStdString(counted(static_cast<std::size_t>(n), "event", "events") +
                                             " after this page was written");
    s.fresh = n >= 1;
    return s;
}

// The services are kept by reference and must outlive this widget. Without a today model the row
// stays empty and all three label and button getters return null.
VelmorRefreshControl::VelmorRefreshControl(const VelmorTodayDeps& services, VelmorTodayTarget target,
                                           std::optional<VelmorTodayModel::Page> page,
                                           std::optional<VelmorSummary> summary, QWidget* parent)
    : QWidget(parent), m_s(services) {
    setObjectName("refreshControl");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    VelmorTodayModel* today = m_s.today;
    if (!today) return;
    // True only when a run is on and it is for this page. A run for another page falls through to
    // the ordinary row, where the write-again button is disabled.
    if (today->running() == target) {
        auto* spin = new QProgressBar(this);
        // An empty range makes Qt show a busy bar instead of a share done.
        spin->setRange(0, 0);
        spin->setTextVisible(false);
        spin->setFixedSize(14, 14);
        spin->setStyleSheet(
            "QProgressBar { border:none; background:rgba(255,255,255,0.07); border-radius:7px; }"
            " QProgressBar::chunk { background:#F5A524; border-radius:7px; }");
        row->addWidget(spin, 0, Qt::AlignVCenter);
        m_progress = inkLabel(QString(), systemFont(11), QColor("#F5A524"), false, this);
        m_progress->setObjectName("writingLine");
        row->addWidget(m_progress, 0, Qt::AlignVCenter);
        auto* stop = VelmorTodayPieces::iconButton(
            "stop.fill", "Stop", [today] { today->stop(); }, this);
        stop->setObjectName("stopWriting");
        row->addWidget(stop, 0, Qt::AlignVCenter);
        // Fills the label at once; the timer's first shot comes a second later.
        tick();
        auto* timer = new QTimer(this);
        timer->setInterval(1000);
        connect(timer, &QTimer::timeout, this, &VelmorRefreshControl::tick);
        timer->start();
        // m_status and m_rewrite stay null in this form.
        return;
    }
    const auto failure = today->failure().find(target);
    // A failure takes the place of the freshness line, even when an older page with a stamp is
    // there.
    if (failure != today->failure().end()) {
        m_status = inkLabel(QString(), systemFont(11), QColor("#F4505E"), false, this);
        m_status->setMaximumWidth(260);
        m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const QString full = QString::fromStdString(failure->second);
        // Cut to the same 260 pixels as the label's maximum width; the tooltip keeps the whole
        // message.
        m_status->setText(m_status->fontMetrics().elidedText(full, Qt::ElideRight, 260));
        setPlainToolTip(m_status, full);
    } else if (page && page->head.written) {
        const Status st = written(*page, summary, wallNow(m_s));
        m_status = inkLabel(QString::fromStdString(st.text.toStdString()), systemFont(11),
                            QColor(st.fresh ? "#B8B2A7" : "#A39D92"), false, this);
        setPlainToolTip(m_status, st.help);
    }
    if (m_status) {
        m_status->setObjectName("freshness");
        // Lets a narrow layout squeeze the label instead of holding the row at the text's full
        // width.
        m_status->setMinimumWidth(1);
        row->addWidget(m_status, 0, Qt::AlignVCenter);
    }
    if (page) {
        const QString help = rewriteHelp(*today, m_s.route ? m_s.route() : VelmorRoute::ClaudeLogin);
        m_rewrite = VelmorTodayPieces::iconButton(
            "clock.arrow.circlepath", help, [today, target] { today->refresh(target, false); }, this);
        m_rewrite->setObjectName("rewrite");
        // Any run blocks the button, not just one for this target.
        m_rewrite->setEnabled(!today->running() && today->runnerReady());
        row->addWidget(m_rewrite, 0, Qt::AlignVCenter);
    }
}

void VelmorRefreshControl::tick() {
    if (!m_progress || !m_s.today) return;
    long seconds = 0;
    // Without a start time the count stays at 0. Part seconds are dropped, so 59.9 shows as 59.
    if (const auto& started = m_s.today->runStarted()) {
        seconds =
            static_cast<long>(std::trunc(std::chrono::duration<double>(wallNow(m_s) - *started).count()));
    }
    m_progress->setText(QString("Velmor is writing\u2026 %1 s").arg(seconds));
}

}  // namespace velmor
