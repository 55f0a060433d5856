#pragma once
// The warning about pieces of background work that have gone quiet, with its Close link.

#include <QWidget>
#include <string>
#include <vector>

#include "shared/work/WorkRowWire.h"

namespace velmor {

class VelmorWork;

class VelmorWorkQuietLine : public QWidget {
    Q_OBJECT
public:
    VelmorWorkQuietLine(VelmorWork& work, QWidget* parent = nullptr);

    // The titles of the quiet pieces in curly quotes, or "A piece of work", then the sentence.
    static std::string text(const std::vector<std::string>& quiet, const std::vector<WorkRowWire>& rows);
};

}  // namespace velmor
