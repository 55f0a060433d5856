#pragma once
// One piece of background work in the strip's list: its state words, its title and the links
// that apply, with the detail line under the title. A busy row (a request on its way) dims and
// disables its drive, reopen and "I looked" links; showing the copy or report stays usable.

#include <QWidget>
#include <functional>
#include <string>

#include "shared/work/WorkRowWire.h"

namespace velmor {

class VelmorWork;

class VelmorWorkRow : public QWidget {
    Q_OBJECT
public:
    // Reveals a path in the file viewer; the row calls it only with an absolute path.
    using Reveal = std::function<void(const std::string& path)>;

    VelmorWorkRow(WorkRowWire row, bool busy, VelmorWork& work, double now, Reveal reveal,
                  QWidget* parent = nullptr);

    // The state words are drawn in the warning colour.
    static bool warns(const WorkRowWire& row);
    // The link titles that apply, in their order.
    static std::vector<std::string> links(const WorkRowWire& row);

    const WorkRowWire& row() const { return m_row; }

private:
    WorkRowWire m_row;
};

}  // namespace velmor
