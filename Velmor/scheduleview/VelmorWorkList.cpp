/*
 * Builds one column from what the work object holds at that moment: rows first, then the count of
 * the rest, then the warnings. Nothing here listens for later changes, so showing a newer state
 * takes a new list. The rows and the link call back into the work object, which must outlive them.
 */
#include "Velmor/scheduleview/VelmorWorkList.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/scheduleview/VelmorWorkLink.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "shared/work/WorkListWire.h"

namespace velmor {

VelmorWorkList::VelmorWorkList(VelmorWork& work, double now, VelmorWorkRow::Reveal reveal, QWidget* parent)
    : QWidget(parent) {
    setObjectName("workList");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const auto& rows = work.rows();
    // Takes rows from the front as they come, so the work object has to hold them newest first.
    for (std::size_t i = 0; i < rows.size() && i < kShown; ++i) {
        column->addWidget(
            new VelmorWorkRow(rows[i], work.pressing().count(rows[i].id) > 0, work, now, reveal, this));
    }
    // The check also keeps the unsigned subtraction from wrapping. Seven rows give "and 3 older";
    // four give no line.
    if (rows.size() > kShown) {
        auto* older = inkLabel(QString("and %1 older").arg(rows.size() - kShown), systemFont(11),
                               VelmorInk::faint(), false, this);
        older->setObjectName("workOlder");
        column->addWidget(older);
    }
    const QColor warn = colorFromHex("#F5A524");
    if (work.damaged()) {
        auto* damaged = inkLabel(WorkListWire::kDamaged, systemFont(11), warn, true, this);
        damaged->setObjectName("workDamaged");
        column->addWidget(damaged);
        VelmorWork* w = &work;
        auto* fresh = new VelmorWorkLink(
            "Start a fresh record", false, [w] { w->fresh(); }, this);
        column->addWidget(fresh, 0, Qt::AlignLeft);
    }
    // Independent of the damaged block above, so both can show at once.
    if (work.listProblem()) {
        auto* problem =
            inkLabel(QString::fromStdString(*work.listProblem()), systemFont(11), warn, true, this);
        problem->setObjectName("workListProblem");
        problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(problem);
    }
}

}  // namespace velmor
