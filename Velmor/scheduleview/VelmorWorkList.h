#pragma once
// The list of pieces of background work: the newest four rows, how many older ones there are,
// the damaged-record block with its fresh-record link, and the list's problem sentence.

#include <QWidget>

#include "Velmor/scheduleview/VelmorWorkRow.h"

namespace velmor {

class VelmorWork;

class VelmorWorkList : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kShown = 4;
    static constexpr const char* kDamaged =
        "Velmor's record of background work is damaged, so no new work starts. Nothing was run again. A "
        "fresh "
        "record keeps the old one aside for a look.";

    VelmorWorkList(VelmorWork& work, double now, VelmorWorkRow::Reveal reveal, QWidget* parent = nullptr);
};

}  // namespace velmor
