#pragma once
// The Files page: the header with the count of the data folder's files and the filter box, then
// the grouped list. Showing the page refreshes the index; a row opens its file in the sheet.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/summary/VelmorForYou.h"

class QLabel;
class QLineEdit;

namespace velmor {

class VelmorFileList;
class VelmorFlatFiles;
class VelmorFilesModel;
class VelmorPlaces;
class VelmorSheetModel;

class VelmorFilesPage : public QWidget {
    Q_OBJECT
public:
    // `places` (may be null) gives the allow lines of listed places Velmor may not see yet.
    VelmorFilesPage(VelmorFilesModel& files, VelmorSheetModel& sheet, VelmorPlaces* places = nullptr,
                    QWidget* parent = nullptr);

    VelmorFileList* list() const { return m_list; }
    QLineEdit* filterBox() const { return m_filter; }
    QString countText() const;
    // The summary's file entries: while there are any, the flat list stands in for the groups.
    void setFlatFiles(std::vector<VelmorForYou::File> files);
    bool flat() const;
    VelmorFlatFiles* flatFiles() const { return m_flat; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refreshView();
    void refreshAllowLines();

    VelmorFilesModel& m_files;
    VelmorSheetModel& m_sheet;
    VelmorPlaces* m_places = nullptr;
    QWidget* m_allowLines = nullptr;
    QLabel* m_count = nullptr;
    QLineEdit* m_filter = nullptr;
    VelmorFileList* m_list = nullptr;
    QWidget* m_grouped = nullptr;
    VelmorFlatFiles* m_flat = nullptr;
};

}  // namespace velmor
