#pragma once
// While the island shows a page, the panel's window gets no pointer motion: the pointer's crossings
// of the panel's widgets that react to it (a hover look, a tooltip, a cursor of their own, or mouse
// tracking) are all Qt needs to draw hover, show tooltips and change the cursor. This keeps the
// desktop's list of those places (spots) in step with the panel as its widgets lay out, scroll,
// show and hide, and hands it over once per change after the change settles. Main thread only.

#include <QObject>
#include <QPointer>
#include <vector>

#include "platform/crossings/PointerCrossings.h"

class QWidget;

namespace velmor {

class IslandHoverSpots : public QObject {
    Q_OBJECT
public:
    // `crossings` may be null (nothing is watched).
    IslandHoverSpots(QWidget& panel, PointerCrossings* crossings, QObject* parent = nullptr);
    ~IslandHoverSpots() override;

    void setWatching(bool on);
    bool watching() const { return m_on; }

    // The spots of `top`'s visible widgets that take the pointer, in `top`'s coordinates, parents
    // before their children.
    static std::vector<PointerCrossings::Spot> spotsOf(const QWidget& top);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* widget);
    void schedule();
    void rebuild();

    QWidget& m_panel;
    PointerCrossings* m_crossings;
    bool m_on = false;
    bool m_pending = false;
};

}  // namespace velmor
