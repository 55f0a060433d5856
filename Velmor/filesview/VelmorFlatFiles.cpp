/*
 * Builds the filter bar and file list, and keeps both in step with the files model. The pickers,
 * the filter box and a press on the list write only to the model; its changed signal then runs
 * refresh, which filters m_all again and hands the results to the widgets. Opening a file or its
 * partner goes to the sheet model instead. Both models are held by reference and must outlive this
 * widget.
 */
#include "Velmor/filesview/VelmorFlatFiles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/files/VelmorFlatFilesIndex.h"
#include "Velmor/filesview/FilesHeader.h"
#include "Velmor/filesview/VelmorFilterPicker.h"
#include "Velmor/filesview/VelmorFlatFileList.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/VelmorFonts.h"
#include "shared/text/Counted.h"

namespace velmor {

VelmorFlatFiles::VelmorFlatFiles(VelmorFilesModel& files, VelmorSheetModel& sheet, QWidget* parent)
    : QWidget(parent), m_files(files), m_sheet(sheet) {
    setObjectName("flatFiles");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const FilesHeader header = filesHeader(this, 8, "flatCount");
    m_count = header.count;
    column->addLayout(header.line);

    auto* barHost = new QWidget(this);
    auto* bar = new QHBoxLayout(barHost);
    bar->setContentsMargins(22, 0, 22, 8);
    bar->setSpacing(8);
    // One builder serves both pickers: the flag chooses between the projects and the types of the
    // model. The open title is common to the two, so opening one replaces the title of the other.
    const auto bindings = [this](bool projects) {
        VelmorFilterPicker::Bindings b;
        b.selection = [this, projects] { return projects ? m_files.projects() : m_files.types(); };
        b.setSelection = [this, projects](const std::set<std::string>& s) {
            projects ? m_files.setProjects(s) : m_files.setTypes(s);
        };
        b.open = [this] { return m_files.openFilter(); };
        b.setOpen = [this](const std::optional<std::string>& t) { m_files.setOpenFilter(t); };
        return b;
    };
    // The panels hang in this section, above the list, so an open one covers the rows.
    m_project = new VelmorFilterPicker("Project", bindings(true), this, barHost);
    m_type = new VelmorFilterPicker("Type", bindings(false), this, barHost);
    bar->addWidget(m_project, 0, Qt::AlignVCenter);
    bar->addWidget(m_type, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    m_filter = new QLineEdit(barHost);
    m_filter->setObjectName("flatFilterBox");
    m_filter->setPlaceholderText("Filter");
    m_filter->setClearButtonEnabled(true);
    // Narrower on a small screen, so it stays inside the page beside the pickers.
    m_filter->setMinimumWidth(100);
    m_filter->setMaximumWidth(200);
    m_filter->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_filter->setFont(systemFont(12));
    m_filter->setStyleSheet(
        "QLineEdit { color:#F4EFE6; background: rgba(255,255,255,15); border:none; padding:5px 8px; }");
    bar->addWidget(m_filter, 2, Qt::AlignVCenter);
    column->addWidget(barHost);

    auto* scroll = new VelmorRememberedScroll(sheet, -1, true, this);
    scroll->setWidgetResizable(true);
    m_list = new VelmorFlatFileList(scroll);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);

    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_files.setQuery(text.toStdString()); });
    connect(m_list, &VelmorFlatFileList::pressed, this, [this] { m_files.setOpenFilter(std::nullopt); });
    connect(m_list, &VelmorFlatFileList::open, this, [this](const VelmorForYou::File& f) {
        m_sheet.open(VelmorDocRef{f.repo, f.path}, std::nullopt, VelmorPage::Files);
    });
    // The partner lies beside the file: in the same repo, or in the data folder.
    connect(m_list, &VelmorFlatFileList::openPair, this, [this](const VelmorForYou::File& f) {
        // The signal takes its file from the list, where the pair is optional, so it is tested
        // before being dereferenced.
        if (f.pair) m_sheet.open(VelmorDocRef{f.repo, *f.pair}, std::nullopt, VelmorPage::Files);
    });
    connect(&m_files, &VelmorFilesModel::changed, this, &VelmorFlatFiles::refresh);
    // Runs last because refresh uses the count label, both pickers, the filter box and the list,
    // all of which must exist by now.
    refresh();
}

// Compares the numbers only, so a filter that hides nothing reads like no filter at all.
QString VelmorFlatFiles::count(std::size_t shown, std::size_t all) {
    if (shown == all) return QString::fromStdString(counted(all, "file", "files") + ", newest first");
    return QString::fromStdString(std::to_string(shown) + " of " + counted(all, "file", "files"));
}

void VelmorFlatFiles::setAll(std::vector<VelmorForYou::File> all) {
    m_all = std::move(all);
    refresh();
}

// Nothing is sorted here: the rows keep the order in which the index's filter returns them. setAll
// and the model's changed signal both end here, so it must give the same result however often it
// runs.
void VelmorFlatFiles::refresh() {
    const std::vector<VelmorForYou::File> shown =
        VelmorFlatFilesIndex::filter(m_all, m_files.projects(), m_files.types(), m_files.query());
    m_count->setText(count(shown.size(), m_all.size()));
    // Typing sends the text to the model, whose change leads back here. Writing the text only when
    // it differs ends that circle and keeps the cursor in place, since setText moves it to the
    // end.
    if (m_filter->text().toStdString() != m_files.query())
        m_filter->setText(QString::fromStdString(m_files.query()));
    // The choices come from m_all and not from the filtered rows; otherwise ticking one project
    // would remove the others from the picker. setValues also makes the pickers read their
    // bindings again, so it is needed even when the values are unchanged.
    m_project->setValues(VelmorFlatFilesIndex::values(m_all, VelmorFlatFilesIndex::projectKey));
    m_type->setValues(VelmorFlatFilesIndex::values(m_all, VelmorFlatFilesIndex::typeKey));
    m_list->setFiles(shown);
}

QString VelmorFlatFiles::countText() const {
    return m_count->text();
}

}  // namespace velmor
