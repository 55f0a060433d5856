#pragma once
// The strip above a document: back and forward, the document's path (with its repo and a
// read-only mark for a project repo's file), the sheet's toast and "Open in editor".

#include <QWidget>

#include "Velmor/sheet/VelmorDocRef.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace velmor {

class VelmorSheetModel;

class VelmorDocBar : public QWidget {
    Q_OBJECT
public:
    VelmorDocBar(VelmorSheetModel& model, std::function<void()> collapse, QWidget* parent = nullptr);

    void setRef(const VelmorDocRef& ref);
    void refresh();

    QToolButton* backButton() const { return m_back; }
    QToolButton* forwardButton() const { return m_forward; }
    QPushButton* editorButton() const { return m_editor; }
    QString pathText() const;
    QString shownPath() const;  // the path as drawn, shortened to the room it has
    QString toastText() const;

private:
    VelmorSheetModel& m_model;
    std::function<void()> m_collapse;
    VelmorDocRef m_ref;
    QToolButton* m_back = nullptr;
    QToolButton* m_forward = nullptr;
    QLabel* m_path = nullptr;
    QLabel* m_readOnly = nullptr;
    QLabel* m_toast = nullptr;
    QPushButton* m_editor = nullptr;
};

}  // namespace velmor
