/*
 * Builds the title row as a layout without an owner: the caller must add `line` to a layout of its
 * own and write the text of `count`, which starts out empty.
 */
#include "Velmor/filesview/FilesHeader.h"

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

FilesHeader filesHeader(QWidget* parent, int bottom, const QString& countName) {
    FilesHeader h;
    h.line = new QHBoxLayout;
    h.line->setContentsMargins(22, 18, 22, bottom);
    h.line->setSpacing(10);
    // Baseline alignment here and on the count lets the 20 and 12 point texts stand on one line.
    h.line->addWidget(inkLabel("Files", systemFont(20, QFont::Bold), QColor("#F4EFE6"), InkLabel{}, parent),
                      0, Qt::AlignBaseline);
    h.count = inkLabel(QString(), systemFont(12), VelmorInk::faint(), InkLabel{}, parent);
    h.count->setObjectName(countName);
    h.line->addWidget(h.count, 0, Qt::AlignBaseline);
    h.line->addStretch(1);
    return h;
}

}  // namespace velmor
