/*
 * Shows one of two faces under a column of allow lines: the grouped list with its header and
 * filter box, or the flat list once entries are given to setFlatFiles. The files model holds the
 * query and the groups; its changed signal leads to refreshView, which updates count, filter box
 * and list together. Typing goes the other way, into the model, and comes back by that signal. A
 * folder walk is asked for when the page is shown with its grouped face, and when a visible page
 * falls back to that face.
 */
#include "Velmor/filesview/VelmorFilesPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/filesview/FilesHeader.h"
#include "Velmor/filesview/VelmorAllowLine.h"
#include "Velmor/filesview/VelmorFileList.h"
#include "Velmor/filesview/VelmorFlatFiles.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorRetire.h"
#include "shared/text/Counted.h"

namespace velmor {

VelmorFilesPage::VelmorFilesPage(VelmorFilesModel& files, VelmorSheetModel& sheet, VelmorPlaces* places,
                                 QWidget* parent)
    : QWidget(parent), m_files(files), m_sheet(sheet), m_places(places) {
    setObjectName("filesPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Kept outside both faces, so the lines stay when one face replaces the other.
    m_allowLines = new QWidget(this);
    auto* allowColumn = new QVBoxLayout(m_allowLines);
    allowColumn->setContentsMargins(16, 0, 16, 0);
    allowColumn->setSpacing(0);
    column->addWidget(m_allowLines);

    // The grouped face; the flat face takes its place while the summary lists files.
    m_grouped = new QWidget(this);
    auto* grouped = new QVBoxLayout(m_grouped);
    grouped->setContentsMargins(0, 0, 0, 0);
    grouped->setSpacing(0);
    const FilesHeader header = filesHeader(this, 10, "fileCount");
    m_count = header.count;
    m_filter = new QLineEdit(this);
    m_filter->setObjectName("filterBox");
    m_filter->setPlaceholderText("Filter");
    m_filter->setClearButtonEnabled(true);
    // 220 wide where the header has room; narrower beside a long count on a small screen, so it
    // stays inside the page.
    m_filter->setMinimumWidth(100);
    m_filter->setMaximumWidth(220);
    m_filter->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_filter->setFont(systemFont(12));
    m_filter->setStyleSheet(
        "QLineEdit { color:#F4EFE6; background: rgba(255,255,255,15); border:none; padding:5px 8px; }");
    // Set before the signals are connected, so restoring the model's query does not send it back
    // as a new one.
    m_filter->setText(QString::fromStdString(m_files.query()));
    // A share of 2 against the 1 of the header's own stretch: the box gets the larger part of the
    // spare width until it reaches its maximum.
    header.line->addWidget(m_filter, 2);
    // Adding the line here makes its widgets children of m_grouped, so the header hides together
    // with the grouped face.
    grouped->addLayout(header.line);

    auto* scroll = new VelmorRememberedScroll(sheet, -1, true, m_grouped);
    scroll->setWidgetResizable(true);
    m_list = new VelmorFileList(files, scroll);
    scroll->setWidget(m_list);
    grouped->addWidget(scroll, 1);
    column->addWidget(m_grouped, 1);
    m_flat = new VelmorFlatFiles(files, sheet, this);
    m_flat->hide();
    column->addWidget(m_flat, 1);

    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_files.setQuery(text.toStdString()); });
    connect(&m_files, &VelmorFilesModel::changed, this, &VelmorFilesPage::refreshView);
    // A click on a row opens the file in the sheet, with Files given as the page it came from.
    connect(m_list, &VelmorFileList::rowClicked, this,
            [this](const VelmorDocRef& ref) { m_sheet.open(ref, std::nullopt, VelmorPage::Files); });
    if (m_places) connect(m_places, &VelmorPlaces::placesChanged, this, &VelmorFilesPage::refreshAllowLines);
    // First fill by hand, since the signals report later changes only.
    refreshAllowLines();
    refreshView();
}

// Drops all lines and builds them anew from the current places, so a place that has been granted
// loses its line.
void VelmorFilesPage::refreshAllowLines() {
    QLayout* lines = m_allowLines->layout();
    retireLayoutItems(lines);
    if (!m_places) return;
    for (const VelmorPlaces::Place& place : m_places->places()) {
        // A line appears only for a place that exists and is not yet granted; asking for a missing
        // folder would offer nothing to see.
        if (!place.exists || place.granted) continue;
        auto* line = new VelmorAllowLine(
            QString::fromStdString("Velmor can't see " + place.written +
                                   " yet, so its files are not listed."),
            place, true,
            [this](const VelmorPlaces::Place& p) {
                // The grant is asked for before the reload, so that the reload does not start
                // ahead of it.
                m_places->allow(p);
                m_sheet.load(0);
            },
            m_allowLines);
        line->setContentsMargins(0, 10, 0, 0);
        lines->addWidget(line);
    }
}

QString VelmorFilesPage::countText() const {
    return m_count->text();
}

void VelmorFilesPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Every showing of the grouped face reads the folder again; one walk at a time.
    if (!flat()) m_files.refresh(m_sheet.dataRoot());
}

void VelmorFilesPage::setFlatFiles(std::vector<VelmorForYou::File> files) {
    // Both flags are taken before setAll: `files` is moved away there, and flat() reads the very
    // list that setAll replaces.
    const bool flat = !files.empty();
    const bool wasFlat = this->flat();
    m_flat->setAll(std::move(files));
    // Back to the groups on a shown page: they may be stale, as no walk ran meanwhile.
    if (wasFlat && !flat && isVisible()) m_files.refresh(m_sheet.dataRoot());
    m_flat->setVisible(flat);
    m_grouped->setVisible(!flat);
}

// Derived from the flat list's entries rather than stored, so the two cannot disagree. It looks at
// all entries, so a filter that hides every one does not switch the face.
bool VelmorFilesPage::flat() const {
    return !m_flat->all().empty();
}

void VelmorFilesPage::refreshView() {
    m_count->setText(
        QString::fromStdString("your Velmor folder \u00B7 " +
                               counted(static_cast<std::size_t>(m_files.fileCount()), "file", "files")));
    // While the user types, the texts are equal and the box is left alone; setText would move the
    // cursor to the end. It writes only when the query was changed elsewhere.
    if (m_filter->text().toStdString() != m_files.query())
        m_filter->setText(QString::fromStdString(m_files.query()));
    m_list->rebuild();
}

}  // namespace velmor
