#pragma once
// The Projects page: one card per project of the for-you record, last touched first, saying where
// it stands, what is next and whose move it is; then a card per part of life that is no project.
// It only reads; a card opens the project's page document in the sheet.

#include <QWidget>
#include <string>
#include <vector>

#include "Velmor/libraryview/VelmorLibraryDeps.h"

class QVBoxLayout;

namespace velmor {

class VelmorProjectsPage : public QWidget {
    Q_OBJECT
public:
    using Project = VelmorForYou::Project;

    explicit VelmorProjectsPage(VelmorLibraryDeps services, QWidget* parent = nullptr);

    // Newest first by the raw last-touched text (never read as a date); missing last, ties in
    // file order.
    static std::vector<Project> ordered(std::vector<Project> projects);
    static std::string whoseWords(const std::string& whose);
    static bool waitsOnUser(const Project& project);
    // The header's detail line; empty without projects.
    static std::string detail(const std::vector<Project>& projects);
    // The words shown where projects are missing; empty when there are projects.
    static std::string missing(const VelmorForYou* forYou);

    // Draws again from the store's record.
    void refresh();

private:
    VelmorLibraryDeps m_s;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
};

}  // namespace velmor
