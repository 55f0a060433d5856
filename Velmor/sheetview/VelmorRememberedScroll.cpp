/*
 * Saves each change of the vertical scroll bar in the model under this page's index, and on the
 * first show, if asked to restore, moves the bar back to the saved value once.
 */
#include "Velmor/sheetview/VelmorRememberedScroll.h"

#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include "Velmor/sheet/VelmorSheetModel.h"

namespace velmor {

VelmorRememberedScroll::VelmorRememberedScroll(VelmorSheetModel& model, int index, bool restore,
                                               QWidget* parent)
    : QScrollArea(parent), m_model(model), m_index(index), m_restore(restore) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(
        "QScrollArea { background:transparent; } QScrollArea > QWidget > QWidget { background:transparent; "
        "}");
    viewport()->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_index >= 0) {
            m_model.offsets()[m_index] = value;
        }
    });
}

void VelmorRememberedScroll::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (!m_restore || m_restored || m_index < 0) {
        return;
    }
    m_restored = true;
    const auto it = m_model.offsets().find(m_index);
    if (it == m_model.offsets().end() || it->second <= 1) {
        return;
    }
    // Copied now, because scroll changes before the timer fires would overwrite the stored offset.
    const int target = static_cast<int>(it->second);
    QPointer<VelmorRememberedScroll> self(this);
    // Waits for the event loop: setValue clamps to the bar's range, which may still be empty
    // before the first layout.
    QTimer::singleShot(0, this, [self, target] {
        if (self) self->verticalScrollBar()->setValue(target);
    });
}

}  // namespace velmor
