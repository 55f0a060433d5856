#pragma once
// The Ideas page: the user's ideas from the for-you file entries under "ideas/", newest first,
// each with its summary, the user's verdict and links to its files; "New idea" opens the capture
// box on Idea.

#include <QWidget>

#include "Velmor/libraryview/VelmorLibraryDeps.h"

class QVBoxLayout;

namespace velmor {

class VelmorIdeasPage : public QWidget {
    Q_OBJECT
public:
    explicit VelmorIdeasPage(VelmorLibraryDeps services, QWidget* parent = nullptr);

    static std::string countLine(std::size_t ideas);

    void refresh();

private:
    VelmorLibraryDeps m_s;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
};

}  // namespace velmor
