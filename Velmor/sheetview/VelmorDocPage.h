#pragma once
// A loaded document of the sheet: drawn by the document view (never as markup), scrolled to the
// requested block with the flashing one lit, its links followed through the sheet; or the problem
// line, with the control that allows a listed folder when only its grant is missing.

#include <QWidget>
#include <functional>

#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/summary/VelmorForYou.h"

class QLabel;

namespace velmor {

class VelmorDocumentView;
class VelmorRememberedScroll;

class VelmorDocPage : public QWidget {
    Q_OBJECT
public:
    VelmorDocPage(VelmorSheetModel& model, const VelmorSheetModel::Shown& shown,
                  std::function<void(const VelmorPlaces::Place&)> allowPlace, QWidget* parent = nullptr,
                  std::function<QWidget*(const VelmorDocRef&, QWidget*)> panel = {},
                  std::function<std::vector<VelmorForYou::Decision>()> decisions = {});

    VelmorDocumentView* documentView() const { return m_view; }
    QString problemText() const;
    VelmorRememberedScroll* scroll() const { return m_scroll; }

private:
    void lightUp();
    // Scrolls the block three tenths from the top, again each turn while its place still moves.
    void landOn(int target, int lastY, int turns);

    VelmorSheetModel& m_model;
    VelmorRememberedScroll* m_scroll = nullptr;
    QLabel* m_problem = nullptr;
    VelmorDocumentView* m_view = nullptr;
};

}  // namespace velmor
