/*
 * Lays out the heading of a library page: title and detail side by side, with an optional
 * explanation below. The texts are set once in the constructor, so a page with a new count builds
 * a new header.
 */
#include "Velmor/libraryview/VelmorLibraryHeader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Velmor/libraryview/LibraryText.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorLibraryHeader::VelmorLibraryHeader(const std::string& title, const std::string& detail,
                                         const std::optional<std::string>& meaning, QWidget* parent)
    : QWidget(parent) {
    setObjectName("libraryHeader");
    auto* column = new QVBoxLayout(this);
    // The bottom margin is what sets the header off from the content, as the pages' body columns
    // use no spacing.
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* t = inkLabel(QString::fromStdString(title), systemFont(20, QFont::Bold), colorFromHex("#F4EFE6"),
                       kLibraryLine, this);
    t->setObjectName("libraryTitle");
    auto* d =
        inkLabel(QString::fromStdString(detail), systemFont(12), VelmorInk::faint(), kLibraryLine, this);
    d->setObjectName("libraryDetail");
    row->addWidget(t, 0, Qt::AlignBaseline);
    row->addWidget(d, 0, Qt::AlignBaseline);
    // Takes up the spare width, so the detail stays next to the title.
    row->addStretch(1);
    column->addLayout(row);
    // None leaves the line out altogether, whereas an empty text would still add a label and the
    // spacing above it.
    if (meaning) {
        auto* m = inkLabel(QString::fromStdString(*meaning), systemFont(12.5), colorFromHex("#A39D92"),
                           kLibraryLines, this);
        m->setObjectName("libraryMeaning");
        column->addWidget(m);
    }
}

}  // namespace velmor
