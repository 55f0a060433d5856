#pragma once
// The project places of the settings file as a list: each place's symbol, its path as written
// (one line, shortened in the middle when too long), where it stands, "Allow this folder" while
// it is not allowed, and "Remove"; notes for projects left out as duplicates; "Add Folders…"
// with the places' problem line. The Folders page shows it wide; the settings page and the
// setup's projects step show it compact. It keeps nothing of its own: it redraws whenever the
// places publish a change. Main thread.

#include <QWidget>

#include "Velmor/folder/VelmorPlaces.h"

class QVBoxLayout;

namespace velmor {

class VelmorFolderList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 680;
    static constexpr int kCompactWidth = 520;

    VelmorFolderList(bool compact, VelmorPlaces& places, QWidget* parent = nullptr);

    bool compact() const { return m_compact; }
    // Where a place stands, or how many projects it holds.
    static QString status(const VelmorPlaces::Place& place, const VelmorPlaces::Scan& scan);

private:
    void rebuild();

    bool m_compact;
    VelmorPlaces& m_places;
    QVBoxLayout* m_rows = nullptr;
};

}  // namespace velmor
