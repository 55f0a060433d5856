#include "Velmor/filesview/VelmorFoldersPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/core/PathText.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {

namespace {

QLabel* text(const QString& t, double size, const char* color, QWidget* parent, bool wrap = true) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(t);
    l->setFont(systemFont(size));
    l->setStyleSheet(QString("color:%1;").arg(color));
    l->setWordWrap(wrap);
    return l;
}

}  // namespace

QString VelmorFoldersPage::status(const VelmorPlaces::Place& place, const VelmorPlaces::Scan& scan) {
    if (!place.exists) return "Not on this computer. Remove it, or fix the path in your settings file.";
    if (!place.granted) return "In your list, but you have not let Velmor see it yet.";
    if (place.kind == VelmorPlaces::Kind::Repo) return "One project";
    int n = 0;
    for (const VelmorPlaces::Repo& r : scan.repos) {
        const std::size_t slash = r.path.rfind('/');
        if (slash != std::string::npos && pathtext::standardised(r.path.substr(0, slash)) == place.path) ++n;
    }
    return n == 1 ? QStringLiteral("1 folder inside") : QString("%1 folders inside").arg(n);
}

VelmorFoldersPage::VelmorFoldersPage(VelmorPlaces& places, VelmorFolder& folder, VelmorSheetModel& sheet,
                                     QWidget* parent)
    : QWidget(parent), m_places(places), m_folder(folder) {
    setObjectName("foldersPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new VelmorRememberedScroll(sheet, -1, true, this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(26, 20, 26, 20);
    column->setSpacing(0);
    auto* title = text("Folders Velmor sees", 20, "#F4EFE6", content, false);
    title->setFont(systemFont(20, QFont::Bold));
    column->addWidget(title);
    column->addSpacing(4);
    auto* intro = text(
        "Add the folders that hold your projects. Every project inside, new ones too, is seen with no new "
        "step. "
        "The same list is in your settings file, so you can change it there too.",
        12.5, "#A39D92", content);
    intro->setMaximumWidth(620);
    column->addWidget(intro);
    m_body = new QWidget(content);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    column->addWidget(m_body);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    connect(&m_places, &VelmorPlaces::placesChanged, this, &VelmorFoldersPage::rebuild);
    connect(&m_places, &VelmorPlaces::problemChanged, this, &VelmorFoldersPage::rebuild);
    connect(&m_folder, &VelmorFolder::changed, this, &VelmorFoldersPage::rebuild);
    rebuild();
}

void VelmorFoldersPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A folder made, removed or allowed meanwhile shows as it is now.
    m_places.reload();
    rebuild();
}

void VelmorFoldersPage::rebuild() {
    while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
        // Out of the page at once; deleted later, as a button of it may be the one being clicked.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    if (!m_folder.top()) {
        m_bodyLayout->addSpacing(18);
        m_bodyLayout->addWidget(text("Velmor has no folder yet. Choose it from Velmor's menu first.",
                                     12.5, "#F5A524", m_body));
        return;
    }
    m_bodyLayout->addSpacing(16);
    auto* list = new QWidget(m_body);
    list->setObjectName("folderList");
    list->setMaximumWidth(680);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    const std::vector<VelmorPlaces::Place>& places = m_places.places();
    const VelmorPlaces::Scan scan = m_places.scan();
    if (places.empty()) rows->addWidget(text("No folders yet.", 12.5, "#857F75", list));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const VelmorPlaces::Place& place = places[i];
        if (i > 0 && place.id() != places.front().id()) {
            auto* rule = new QWidget(list);
            rule->setFixedHeight(1);
            rule->setAttribute(Qt::WA_StyledBackground, true);
            rule->setStyleSheet("background: rgba(255,255,255,18);");
            column->addWidget(rule);
        }
        auto* row = new QWidget(list);
        row->setObjectName("folderRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 10, 0, 10);
        line->setSpacing(10);
        auto* icon = text(place.kind == VelmorPlaces::Kind::Folder ? QString::fromUtf8("\U0001F4C1")
                                                                   : QString::fromUtf8("\U0001F4E6"),
                          13, "#B8B2A7", row, false);
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        line->addWidget(icon);
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        auto* written = text(QString::fromStdString(place.written), 12.5, "#ECE6DC", row, false);
        written->setObjectName("placeWritten");
        written->setFont(monoFont(12.5, QFont::Medium));
        words->addWidget(written);
        const bool fine = place.exists && place.granted;
        auto* state = text(status(place, scan), 11, fine ? "#857F75" : "#F5A524", row);
        state->setObjectName("placeStatus");
        words->addWidget(state);
        line->addLayout(words, 1);
        if (place.exists && !place.granted) {
            line->addWidget(new VelmorSetupButton(
                "Allow this folder", "lock.open", true, true, [this, place] { m_places.allow(place); }, row));
        }
        auto* remove = new QPushButton("Remove", row);
        remove->setObjectName("removePlace");
        remove->setFlat(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFont(systemFont(11.5));
        remove->setStyleSheet("QPushButton { color:#A39D92; border:none; background:transparent; }");
        remove->setToolTip(
            "Velmor stops seeing this folder and forgets its permission. Nothing in it is touched.");
        connect(remove, &QPushButton::clicked, this, [this, place] { m_places.remove(place); });
        line->addWidget(remove);
        column->addWidget(row);
    }
    rows->addLayout(column);
    for (const VelmorPlaces::Repo& left : scan.leftOut) {
        const std::size_t slash = left.path.rfind('/');
        const std::string holder = slash == std::string::npos ? left.path : left.path.substr(0, slash);
        rows->addWidget(text(
            QString::fromStdString("Two projects are called " + left.name +
                                   ". Velmor shows the first one; the one in " + m_places.written(holder) +
                                   " is left out. Rename one folder to see both."),
            11.5, "#B8B2A7", list));
    }
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(0, 6, 0, 0);
    addRow->setSpacing(10);
    addRow->addWidget(new VelmorSetupButton(
        QString::fromUtf8("Add Folders\u2026"), "plus", places.empty(), true, [this] { m_places.add(); },
        list));
    if (m_places.problem()) {
        auto* problem = text(QString::fromStdString(*m_places.problem()), 11.5, "#F28B82", list);
        problem->setObjectName("placesProblem");
        addRow->addWidget(problem, 1);
    } else {
        addRow->addStretch(1);
    }
    rows->addLayout(addRow);
    m_bodyLayout->addWidget(list);
    m_bodyLayout->addSpacing(14);
    m_bodyLayout->addWidget(
        text(QString::fromStdString("Your Velmor folder itself (" + m_places.written(*m_folder.top()) +
                                    ") is always seen."),
             11.5, "#857F75", m_body));
}

}  // namespace velmor
