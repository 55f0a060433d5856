#pragma once
// The petit island's count of things waiting (the summary store's needs plus the board's) and the
// ring of the store's ring decision, in the island's right ear: the kit's count badge and ring in
// a centred row.

#include <QWidget>

#include "Velmor/island/IslandContext.h"

namespace velmor {

class VelmorCountBadge;
class VelmorRing;

class IslandCompactCount : public QWidget {
    Q_OBJECT
public:
    explicit IslandCompactCount(const IslandContext& context, QWidget* parent = nullptr);

    int total() const;
    void refresh();
    VelmorCountBadge* badge() const { return m_badge; }
    VelmorRing* ring() const { return m_ring; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    IslandContext m_context;
    bool m_started = false;
    VelmorCountBadge* m_badge = nullptr;
    VelmorRing* m_ring = nullptr;
};

}  // namespace velmor
