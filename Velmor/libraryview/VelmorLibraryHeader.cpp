#include "Velmor/libraryview/VelmorLibraryHeader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Velmor/libraryview/LibraryText.h"

namespace velmor {

VelmorLibraryHeader::VelmorLibraryHeader(const std::string& title, const std::string& detail,
                                         const std::optional<std::string>& meaning, QWidget* parent)
    : QWidget(parent) {
    setObjectName("libraryHeader");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* t = libraryLabel(title, {20, QFont::Bold, "#F4EFE6"}, this);
    t->setObjectName("libraryTitle");
    auto* d = libraryLabel(detail, {12, QFont::Normal, "#857F75"}, this);
    d->setObjectName("libraryDetail");
    row->addWidget(t, 0, Qt::AlignBaseline);
    row->addWidget(d, 0, Qt::AlignBaseline);
    row->addStretch(1);
    column->addLayout(row);
    if (meaning) {
        auto* m = libraryLabel(*meaning, {12.5, QFont::Normal, "#A39D92", true}, this);
        m->setObjectName("libraryMeaning");
        column->addWidget(m);
    }
}

}  // namespace velmor
