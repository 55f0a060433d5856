#pragma once
// The Folders page: the chosen folder, always seen, and the project places of the settings file
// with where they stand, a way to allow each one and to remove it, and "Add Folders…". A listed
// place counts as allowed only once the user chose or confirmed it here: the settings file can be
// written by an AI run, so listing a folder there grants nothing. Places reload on every showing.

#include <QWidget>

#include "Velmor/folder/VelmorPlaces.h"

class QVBoxLayout;

namespace velmor {

class VelmorFolder;
class VelmorSheetModel;

class VelmorFoldersPage : public QWidget {
    Q_OBJECT
public:
    VelmorFoldersPage(VelmorPlaces& places, VelmorFolder& folder, VelmorSheetModel& sheet,
                      QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();

    VelmorPlaces& m_places;
    VelmorFolder& m_folder;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
};

}  // namespace velmor
