/*
 * Lays out a scrolling page: a heading made once and, below it, a body redrawn for the current
 * folder. The body is a notice when no folder is chosen, else the list of project places and a
 * line with the folder's own path. A change of the folder rebuilds the body, while each showing
 * only reloads the places, which the list follows by itself.
 */
#include "Velmor/filesview/VelmorFoldersPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/filesview/VelmorFolderList.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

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
    auto* title = inkLabel("Folders Velmor sees", systemFont(20), colorFromHex("#F4EFE6"), false, content);
    title->setFont(systemFont(20, QFont::Bold));
    column->addWidget(title);
    column->addSpacing(4);
    auto* intro = inkLabel(
        "Add the folders that hold your projects. Every project inside, new ones too, is seen with no new "
        "step. "
        "The same list is in your settings file, so you can change it there too.",
        systemFont(12.5), colorFromHex("#A39D92"), InkLabel{.wrap = true, .yields = true}, content);
    intro->setMaximumWidth(620);
    column->addWidget(intro);
    // rebuild() replaces what is inside this widget; the title and intro above it stay.
    m_body = new QWidget(content);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    column->addWidget(m_body);
    // The stretch takes the spare height, so a short body stays under the heading.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    connect(&m_folder, &VelmorFolder::changed, this, &VelmorFoldersPage::rebuild);
    // The signal reports later changes only, so the first body is drawn here, once m_body and its
    // layout exist.
    rebuild();
}

void VelmorFoldersPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A folder made, removed or allowed meanwhile shows as it is now.
    m_places.reload();
}

void VelmorFoldersPage::rebuild() {
    // The code below only appends, so without this each change of folder would add a second set of
    // rows.
    retireLayoutItems(m_bodyLayout);
    if (!m_folder.top()) {
        m_bodyLayout->addSpacing(18);
        m_bodyLayout->addWidget(inkLabel("Velmor has no folder yet. Choose it from Velmor's menu first.",
                                         systemFont(12.5), colorFromHex("#F5A524"),
                                         InkLabel{.wrap = true, .yields = true}, m_body));
        // Returning here also guards the dereference of m_folder.top() below, which needs a chosen
        // folder.
        return;
    }
    m_bodyLayout->addSpacing(16);
    m_bodyLayout->addWidget(new VelmorFolderList(false, m_places, m_body));
    m_bodyLayout->addSpacing(14);
    m_bodyLayout->addWidget(
        inkLabel(QString::fromStdString("Your Velmor folder itself (" + m_places.written(*m_folder.top()) +
                                        ") is always seen."),
                 systemFont(11.5), VelmorInk::faint(), InkLabel{.wrap = true, .yields = true}, m_body));
}

}  // namespace velmor
