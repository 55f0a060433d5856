#include "Velmor/filesview/VelmorFilesPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/filesview/VelmorFileList.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

VelmorFilesPage::VelmorFilesPage(VelmorFilesModel& files, VelmorSheetModel& sheet, QWidget* parent)
    : QWidget(parent), m_files(files), m_sheet(sheet) {
    setObjectName("filesPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(22, 18, 22, 10);
    header->setSpacing(10);
    auto* title = new QLabel("Files", this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(systemFont(20, QFont::Bold));
    title->setStyleSheet("color:#F4EFE6;");
    header->addWidget(title, 0, Qt::AlignBaseline);
    m_count = new QLabel(this);
    m_count->setObjectName("fileCount");
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(systemFont(12));
    m_count->setStyleSheet("color:#857F75;");
    header->addWidget(m_count, 0, Qt::AlignBaseline);
    header->addStretch(1);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName("filterBox");
    m_filter->setPlaceholderText("Filter");
    m_filter->setClearButtonEnabled(true);
    m_filter->setFixedWidth(220);
    m_filter->setFont(systemFont(12));
    m_filter->setStyleSheet(
        "QLineEdit { color:#F4EFE6; background: rgba(255,255,255,15); border:none; padding:5px 8px; }");
    m_filter->setText(QString::fromStdString(m_files.query()));
    header->addWidget(m_filter);
    column->addLayout(header);

    auto* scroll = new VelmorRememberedScroll(sheet, -1, true, this);
    scroll->setWidgetResizable(true);
    m_list = new VelmorFileList(files, scroll);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);

    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_files.setQuery(text.toStdString()); });
    connect(&m_files, &VelmorFilesModel::changed, this, &VelmorFilesPage::refreshView);
    connect(m_list, &VelmorFileList::rowClicked, this,
            [this](const VelmorDocRef& ref) { m_sheet.open(ref, std::nullopt, VelmorPage::Files); });
    refreshView();
}

QString VelmorFilesPage::countText() const {
    return m_count->text();
}

void VelmorFilesPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Every showing of the page reads the folder again; one walk at a time.
    m_files.refresh(m_sheet.dataRoot());
}

void VelmorFilesPage::refreshView() {
    m_count->setText(QString::fromUtf8("your Velmor folder \u00B7 %1 files").arg(m_files.fileCount()));
    if (m_filter->text().toStdString() != m_files.query())
        m_filter->setText(QString::fromStdString(m_files.query()));
    m_list->rebuild();
}

}  // namespace velmor
