#pragma once
// The page of a subsystem that is not built yet: its title and a plain sentence saying so.

#include <QWidget>

#include "Velmor/sheet/VelmorPage.h"

namespace velmor {

class VelmorStandInPage : public QWidget {
    Q_OBJECT
public:
    explicit VelmorStandInPage(VelmorPage page, QWidget* parent = nullptr);
};

}  // namespace velmor
