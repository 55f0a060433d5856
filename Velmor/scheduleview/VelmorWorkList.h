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

    VelmorWorkList(VelmorWork& work, double now, VelmorWorkRow::Reveal reveal, QWidget* parent = nullptr);
};

}  // namespace velmor
