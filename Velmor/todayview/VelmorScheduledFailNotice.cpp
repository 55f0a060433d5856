/*
 * Shows a warning line for scheduled jobs that failed lately and hides itself when there are none.
 * The constructor and the scheduler's changed signal both lead to refresh(), which asks for the
 * failures as of the given clock and words them.
 */
#include "Velmor/todayview/VelmorScheduledFailNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/todayview/VelmorTodayPieces.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

std::string VelmorScheduledFailNotice::words(const std::vector<VelmorScheduledJob>& failed) {
    std::string names;
    for (std::size_t i = 0; i < failed.size(); ++i) {
        // The last name is joined with "and": A, B, C give "A, B and C", while A, B give "A and
        // B".
        if (i > 0) names += i + 1 == failed.size() ? " and " : ", ";
        names += failed[i].plainName();
    }
    return names + " failed in the last day";
}

VelmorScheduledFailNotice::VelmorScheduledFailNotice(VelmorScheduler& scheduler, VelmorSheetModel* sheet,
                                                     std::function<double()> now, QWidget* parent)
    : QWidget(parent), m_scheduler(scheduler), m_now(std::move(now)) {
    setObjectName("scheduledFailNotice");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 16);
    row->setSpacing(8);
    m_text =
        inkLabel(QString(), systemFont(12), QColor("#F28B82"), InkLabel{.wrap = true, .yields = true}, this);
    row->addWidget(m_text, 1);
    auto* open = new QPushButton("Open Scheduled", this);
    open->setObjectName("openScheduled");
    open->setCursor(Qt::PointingHandCursor);
    open->setStyleSheet(VelmorTodayPieces::faintButtonStyle(8, 4, 11, 500));
    connect(open, &QPushButton::clicked, this, [sheet] {
        // Without a sheet the click does nothing.
        if (sheet) sheet->show(VelmorPage::Scheduled);
    });
    row->addWidget(open, 0, Qt::AlignVCenter);
    connect(&m_scheduler, &VelmorScheduler::changed, this, &VelmorScheduledFailNotice::refresh);
    // Sets the first text and visibility; the signal brings only later changes.
    refresh();
}

void VelmorScheduledFailNotice::refresh() {
    // The clock is called unchecked, so the constructor must be given one.
    const auto failed = m_scheduler.recentFailures(m_now());
    setVisible(!failed.empty());
    // While hidden the label keeps its old words, as words() needs at least one job to make a
    // sentence.
    if (!failed.empty()) m_text->setText(QString::fromStdString(words(failed)));
}

}  // namespace velmor
