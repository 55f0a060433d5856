#pragma once
// The Files page's flat face over the summary's file entries: the header with its count, the
// Project and Type drop-downs with the shared filter box, and the list newest first. A row opens
// its file in the sheet; a row with a partner document offers a button that opens the partner.

#include <QWidget>
#include <vector>

#include "Velmor/summary/VelmorForYou.h"

class QLabel;
class QLineEdit;

namespace velmor {

class VelmorFilesModel;
class VelmorFilterPicker;
class VelmorSheetModel;

class VelmorFlatFileList;

class VelmorFlatFiles : public QWidget {
    Q_OBJECT
public:
    VelmorFlatFiles(VelmorFilesModel& files, VelmorSheetModel& sheet, QWidget* parent = nullptr);

    void setAll(std::vector<VelmorForYou::File> all);
    const std::vector<VelmorForYou::File>& all() const { return m_all; }
    // Shown again from the model's choices and query.
    void refresh();

    QString countText() const;
    VelmorFilterPicker* projectPicker() const { return m_project; }
    VelmorFilterPicker* typePicker() const { return m_type; }
    QLineEdit* filterBox() const { return m_filter; }
    VelmorFlatFileList* list() const { return m_list; }

    // "12 files, newest first" or "3 of 12 files".
    static QString count(std::size_t shown, std::size_t all);

private:
    VelmorFilesModel& m_files;
    VelmorSheetModel& m_sheet;
    std::vector<VelmorForYou::File> m_all;
    QLabel* m_count = nullptr;
    VelmorFilterPicker* m_project = nullptr;
    VelmorFilterPicker* m_type = nullptr;
    QLineEdit* m_filter = nullptr;
    VelmorFlatFileList* m_list = nullptr;
};

}  // namespace velmor
