#pragma once
// The Files page's title line, one for both faces: "Files" and the count beside it.

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace velmor {

struct FilesHeader {
    QHBoxLayout* line = nullptr;
    QLabel* count = nullptr;
};

// The line ends in a stretch, so a face may add its own controls at the trailing edge.
FilesHeader filesHeader(QWidget* parent, int bottom, const QString& countName);

}  // namespace velmor
