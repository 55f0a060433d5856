#pragma once
// A loaded document of the sheet: its blocks drawn as plain text (never markup), scrolled to the
// requested block with the flashing one lit; or the problem line, with the control that allows
// a listed folder when only its grant is missing.

#include <QWidget>
#include <functional>
#include <map>

#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/sheet/VelmorSheetModel.h"

class QLabel;

namespace velmor {

class VelmorRememberedScroll;

class VelmorDocPage : public QWidget {
    Q_OBJECT
public:
    VelmorDocPage(VelmorSheetModel& model, const VelmorSheetModel::Shown& shown,
                  std::function<void(const VelmorPlaces::Place&)> allowPlace, QWidget* parent = nullptr);

    QLabel* blockLabel(int id) const;
    QString problemText() const;
    VelmorRememberedScroll* scroll() const { return m_scroll; }

private:
    void lightUp();

    VelmorSheetModel& m_model;
    VelmorRememberedScroll* m_scroll = nullptr;
    QLabel* m_problem = nullptr;
    std::map<int, QLabel*> m_blocks;
    std::map<int, VelmorDoc::Block> m_kinds;
};

}  // namespace velmor
