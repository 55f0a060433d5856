#pragma once
// A one-line offer to let Velmor see a listed place: a lock, the line, and "Allow this folder",
// which asks the places model for the grant and then reloads what the sheet shows.

#include <QWidget>
#include <functional>

#include "Velmor/folder/VelmorPlaces.h"

namespace velmor {

class VelmorAllowLine : public QWidget {
    Q_OBJECT
public:
    VelmorAllowLine(const QString& line, const VelmorPlaces::Place& place, bool compact,
                    std::function<void(const VelmorPlaces::Place&)> allow, QWidget* parent = nullptr);
};

}  // namespace velmor
