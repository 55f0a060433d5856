/*
 * Lays out one row of lock, text and button, and passes a click on the button to the caller's
 * `allow` with the place it was built for. It neither grants anything nor removes itself; both are
 * left to the caller.
 */
#include "Velmor/filesview/VelmorAllowLine.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {

VelmorAllowLine::VelmorAllowLine(const QString& line, const VelmorPlaces::Place& place, bool compact,
                                 std::function<void(const VelmorPlaces::Place&)> allow, QWidget* parent)
    : QWidget(parent) {
    setObjectName("allowLine");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);
    row->addWidget(
        inkLabel(QString::fromUtf8("\U0001F512"), systemFont(12), VelmorInk::amber(), InkLabel{}, this));
    auto* text = inkLabel(line, systemFont(12.5), QColor("#D6D0C5"),
                          InkLabel{.wrap = true, .yields = true, .name = "allowText"}, this);
    // In compact form the text takes all spare width, which pushes the button to the trailing
    // edge. Otherwise the stretch at the end takes it.
    row->addWidget(text, compact ? 1 : 0);
    if (!compact) row->addSpacing(0);
    // The click handler holds copies, as the constructor's reference to `place` may be gone by
    // then.
    row->addWidget(new VelmorSetupButton(
        "Allow this folder", "lock.open", true, true,
        [allow, place] {
            if (allow) allow(place);
        },
        this));
    if (!compact) row->addStretch(1);
}

}  // namespace velmor
