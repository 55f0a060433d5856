#include "Velmor/scheduleview/VelmorWorkRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/core/QtText.h"
#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/scheduleview/VelmorWorkLink.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorAccessibleGroup.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {}  // namespace

VelmorWorkRow::VelmorWorkRow(WorkRowWire row, bool busy, VelmorWork& work, double now, Reveal reveal,
                             QWidget* parent)
    : QWidget(parent), m_row(std::move(row)) {
    setObjectName(q("work:" + m_row.id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    const std::string words = VelmorWork::stateWords(m_row);
    auto* state = inkLabel(q(words), systemFont(11),
                           warns(m_row) ? colorFromHex("#F5A524") : VelmorInk::faint(), false, this);
    state->setObjectName("workState");
    // The fixed width lines up the titles of all rows; with the spacing of 8 it makes the 120 px
    // by which the detail line is indented, so change these together.
    state->setFixedWidth(112);
    line->addWidget(state);
    auto* title = inkLabel({}, systemFont(11), VelmorInk::title(), false, this);
    title->setObjectName("workTitle");
    // Ignored lets the layout squeeze the title below its text width, down to 40 px, so that the
    // links keep their room.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setMinimumWidth(40);
    const QString full = q(m_row.title);
    // Cut at 360 px whatever the row's width; the tooltip holds the full title.
    title->setText(QFontMetrics(title->font()).elidedText(full, Qt::ElideRight, 360));
    setPlainToolTip(title, full);
    line->addWidget(title, 1);
    line->addSpacing(6);

    // The callbacks hold copies of the id and the pointer, since they run long after this
    // constructor's locals are gone.
    const std::string id = m_row.id;
    VelmorWork* w = &work;
    auto add = [&](const char* text, bool dims, std::function<void()> action) {
        auto* link = new VelmorWorkLink(text, dims && busy, std::move(action), this);
        line->addWidget(link);
    };
    // The path is checked at the click, so a link with an empty or relative path, or without a
    // callback, still shows but does nothing.
    auto revealIf = [reveal](const std::string& path) {
        return [reveal, path] {
            if (!path.empty() && path.front() == '/' && reveal) reveal(path);
        };
    };
    // The same actions for assistive tools, which read the row as one item; busy does not dim them.
    std::vector<VelmorAccessibleGroup::Action> named;
    auto both = [&](const char* text, bool dims, std::function<void()> action) {
        // The action is copied here before the next line moves it into the link; in the other
        // order the named action would be empty.
        named.push_back({QString::fromUtf8(text), action});
        add(text, dims, std::move(action));
    };
    // These conditions, titles and their order are repeated in links(); change both together.
    if (m_row.canDrive) both("Let me drive it", true, [w, id] { w->drive(id, false); });
    if (m_row.canReopen) both("Open in a terminal", true, [w, id] { w->drive(id, true); });
    if (m_row.copy) both("Show copy", false, revealIf(m_row.folder));
    if (m_row.report) both("Show report", false, revealIf(*m_row.report));
    if (m_row.state == WorkState::Unknown) both("I looked", true, [w, id] { w->looked(id); });
    column->addLayout(line);

    const std::string detailText = VelmorWork::detail(m_row, now);
    auto* detail = inkLabel(q(detailText), systemFont(11), VelmorInk::faint(), true, this);
    detail->setObjectName("workDetail");
    detail->setContentsMargins(120, 0, 0, 0);
    // Room for two wrapped lines; a longer detail is clipped here but is given whole in the
    // accessible description.
    detail->setMaximumHeight(QFontMetrics(detail->font()).lineSpacing() * 2 + 2);
    column->addWidget(detail);

    setAccessibleName(q(m_row.title + ", " + words));
    setAccessibleDescription(q(detailText));
    // Comes after the links are added, because both() fills the list that is handed over here.
    VelmorAccessibleGroup::set(this, std::move(named));
}

// A quiet flag counts only while the piece is working; in another state it does not colour the
// words, and Unknown warns with or without it.
bool VelmorWorkRow::warns(const WorkRowWire& row) {
    return row.state == WorkState::Unknown || (row.state == WorkState::Working && row.quiet);
}

// Works from the row alone, without building a widget; it does not tell whether a link is dimmed
// or whether its path can be revealed.
std::vector<std::string> VelmorWorkRow::links(const WorkRowWire& row) {
    std::vector<std::string> out;
    if (row.canDrive) out.push_back("Let me drive it");
    if (row.canReopen) out.push_back("Open in a terminal");
    if (row.copy) out.push_back("Show copy");
    if (row.report) out.push_back("Show report");
    if (row.state == WorkState::Unknown) out.push_back("I looked");
    return out;
}

}  // namespace velmor
