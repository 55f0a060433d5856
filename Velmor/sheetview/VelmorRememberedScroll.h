#pragma once
// The vertical scroll container of sheet pages: it records its offset per history position in
// the sheet model, and going back to that position scrolls to where the person had been. Kept
// pages (index -1) scroll freely and record nothing.

#include <QScrollArea>

namespace velmor {

class VelmorSheetModel;

class VelmorRememberedScroll : public QScrollArea {
    Q_OBJECT
public:
    VelmorRememberedScroll(VelmorSheetModel& model, int index, bool restore, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    VelmorSheetModel& m_model;
    int m_index;
    bool m_restore;
    bool m_restored = false;
};

}  // namespace velmor
