#include "Velmor/filesview/FilesHeader.h"

#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

FilesHeader filesHeader(QWidget* parent, int bottom, const QString& countName) {
    FilesHeader h;
    h.line = new QHBoxLayout;
    h.line->setContentsMargins(22, 18, 22, bottom);
    h.line->setSpacing(10);
    auto* title = new QLabel("Files", parent);
    title->setTextFormat(Qt::PlainText);
    title->setFont(systemFont(20, QFont::Bold));
    title->setStyleSheet("color:#F4EFE6;");
    h.line->addWidget(title, 0, Qt::AlignBaseline);
    h.count = new QLabel(parent);
    h.count->setObjectName(countName);
    h.count->setTextFormat(Qt::PlainText);
    h.count->setFont(systemFont(12));
    h.count->setStyleSheet("color:#857F75;");
    h.line->addWidget(h.count, 0, Qt::AlignBaseline);
    h.line->addStretch(1);
    return h;
}

}  // namespace velmor
