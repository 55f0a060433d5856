#pragma once
// The Files page: the header with the count of the data folder's files and the filter box, then
// the grouped list. Showing the page refreshes the index; a row opens its file in the sheet.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace velmor {

class VelmorFileList;
class VelmorFilesModel;
class VelmorSheetModel;

class VelmorFilesPage : public QWidget {
    Q_OBJECT
public:
    VelmorFilesPage(VelmorFilesModel& files, VelmorSheetModel& sheet, QWidget* parent = nullptr);

    VelmorFileList* list() const { return m_list; }
    QLineEdit* filterBox() const { return m_filter; }
    QString countText() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refreshView();

    VelmorFilesModel& m_files;
    VelmorSheetModel& m_sheet;
    QLabel* m_count = nullptr;
    QLineEdit* m_filter = nullptr;
    VelmorFileList* m_list = nullptr;
};

}  // namespace velmor
