/*
 * Shows one amber sentence about the quiet pieces beside a link that dismisses the notice. The
 * sentence is put together once, at construction; the link only tells the work object and does not
 * hide the line itself.
 */
#include "Velmor/scheduleview/VelmorWorkQuietLine.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/scheduleview/VelmorWorkLink.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

VelmorWorkQuietLine::VelmorWorkQuietLine(VelmorWork& work, QWidget* parent) : QWidget(parent) {
    setObjectName("workQuietLine");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = inkLabel(QString::fromStdString(text(work.quietNotice(), work.rows())), systemFont(11),
                           colorFromHex("#F5A524"), true, this);
    label->setObjectName("quietText");
    row->addWidget(label);
    VelmorWork* w = &work;
    row->addWidget(new VelmorWorkLink(
        "Close", false, [w] { w->dismissQuiet(); }, this));
    row->addStretch(1);
}

// Titles follow the order of the quiet ids, and an id without a row is passed over. With quiet ids
// a and b and a single row, b titled Tidy, the text names only Tidy; with no match at all the
// general wording stands in.
std::string VelmorWorkQuietLine::text(const std::vector<std::string>& quiet,
                                      const std::vector<WorkRowWire>& rows) {
    std::string titles;
    for (const std::string& id : quiet) {
        for (const WorkRowWire& r : rows) {
            if (r.id != id) continue;
            if (!titles.empty()) titles += ", ";
            titles += "\u201c" + r.title + "\u201d";
            // One id gives one title, even if two rows were to share it.
            break;
        }
    }
    return (titles.empty() ? std::string("A piece of work") : titles) + ": No word from it for 30 minutes.";
}

}  // namespace velmor
