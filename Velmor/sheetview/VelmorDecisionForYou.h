#pragma once
// A decision's summary block: what was decided, why, what it changed and when it is checked
// again, as the summary words it, with a note where the user gives their word elsewhere. Text
// only: the summary is machine-written.

#include <QWidget>

#include <optional>
#include <vector>

#include "Velmor/sheet/VelmorDocRef.h"
#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

class VelmorDecisionForYou : public QWidget {
    Q_OBJECT
public:
    // `recordHere`: the decision's record is shown right under the block.
    VelmorDecisionForYou(const VelmorForYou::Decision& decision, bool recordHere, QWidget* parent = nullptr);

    // The note under the block, empty for none.
    static std::string note(const VelmorForYou::Decision& decision);
    // The first decision whose record is this document: same path, and the same repo (or both
    // of the data folder). A decision without a record never matches.
    static std::optional<VelmorForYou::Decision> recordFor(
        const std::vector<VelmorForYou::Decision>& decisions, const VelmorDocRef& ref);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_recordHere;
};

}  // namespace velmor
