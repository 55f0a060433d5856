/*
 * Shows the user's folders as rows with a status and buttons, followed by notes on left-out
 * projects and the button for adding more. The buttons only call the places model; its change
 * signals then run rebuild, which discards all the contents and creates them anew. No child widget
 * lives longer than one rebuild, so pointers to them must not be kept.
 */
#include "Velmor/filesview/VelmorFolderList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/core/PathText.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

// A plain child widget does not paint its palette's window colour by itself, so without the
// auto-fill the line would stay invisible.
QWidget* folderRule(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, VelmorInk::rule());
    line->setPalette(p);
    return line;
}

}  // namespace

// The order of the tests matters: a missing folder is reported as missing whatever its permission,
// and the scan is consulted only for an existing, allowed folder that is not itself a project.
QString VelmorFolderList::status(const VelmorPlaces::Place& place, const VelmorPlaces::Scan& scan) {
    if (!place.exists) return "Not on this computer. Remove it, or fix the path in your settings file.";
    if (!place.granted) return "In your list, but you have not let Velmor see it yet.";
    if (place.kind == VelmorPlaces::Kind::Repo) return "One project";
    int n = 0;
    for (const VelmorPlaces::Repo& r : scan.repos) {
        const std::size_t slash = r.path.rfind('/');
        // Counts only projects directly inside the place. For "/work/code", the project
        // "/work/code/app" counts because its parent equals the place's path, while
        // "/work/code/old/app" does not. The comparison is exact, so place.path has to be in the
        // standardised form too.
        if (slash != std::string::npos && pathtext::standardised(r.path.substr(0, slash)) == place.path) ++n;
    }
    return n == 1 ? QStringLiteral("1 folder inside") : QString("%1 folders inside").arg(n);
}

VelmorFolderList::VelmorFolderList(bool compact, VelmorPlaces& places, QWidget* parent)
    : QWidget(parent), m_compact(compact), m_places(places) {
    setObjectName("folderList");
    setMaximumWidth(compact ? kCompactWidth : kWideWidth);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    // Queued: a change comes from a click on a button of the list, which the rebuild deletes.
    connect(&m_places, &VelmorPlaces::placesChanged, this, &VelmorFolderList::rebuild, Qt::QueuedConnection);
    connect(&m_places, &VelmorPlaces::problemChanged, this, &VelmorFolderList::rebuild, Qt::QueuedConnection);
    // The first fill is a direct call, as no signal has been sent yet.
    rebuild();
}

void VelmorFolderList::rebuild() {
    // Empties the layout before anything is added; otherwise each change would append a second
    // list below the old one.
    retireLayoutItems(m_rows);
    const std::vector<VelmorPlaces::Place>& places = m_places.places();
    // Asked once for the whole list: it lists the directories of every allowed place.
    const VelmorPlaces::Scan scan = m_places.scan();
    if (places.empty()) {
        auto* none = inkLabel("No folders yet.", systemFont(12.5), VelmorInk::faint(),
                              InkLabel{.wrap = true, .yields = true}, this);
        none->setObjectName("noFolders");
        none->setContentsMargins(0, 6, 0, 6);
        m_rows->addWidget(none);
    }
    auto* column = new QWidget(this);
    auto* cv = new QVBoxLayout(column);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    for (const VelmorPlaces::Place& place : places) {
        // Puts a rule between rows and none above the first: three places with different ids get
        // two rules.
        if (place.id() != places.front().id()) cv->addWidget(folderRule(column));
        auto* row = new QWidget(column);
        row->setObjectName("folderRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 10, 0, 10);
        line->setSpacing(10);
        auto* icon = new QLabel(row);
        icon->setObjectName("placeSymbol");
        const QString symbol = place.kind == VelmorPlaces::Kind::Folder ? "folder" : "shippingbox";
        icon->setProperty("symbol", symbol);
        // Drawn for the screen's pixel ratio, so the symbol stays sharp on high-density displays.
        icon->setPixmap(VelmorSymbols::pixmap(symbol, 13, colorFromHex("#B8B2A7"), devicePixelRatioF()));
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        line->addWidget(icon);
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        // Shortened in the middle when the row is too narrow, so the start and the folder's own name
        // show; the whole path is the tooltip.
        auto* written = inkLabel(
            QString::fromStdString(place.written), monoFont(12.5, QFont::Medium), colorFromHex("#ECE6DC"),
            InkLabel{.elide = Qt::ElideMiddle, .narrows = true, .name = "placeWritten"}, row);
        setPlainToolTip(written, written->text());
        words->addWidget(written);
        // Both conditions are needed for the quiet colour; a missing folder or one not yet allowed
        // shows its status in amber.
        const bool fine = place.exists && place.granted;
        auto* state =
            inkLabel(status(place, scan), systemFont(11), fine ? VelmorInk::faint() : colorFromHex("#F5A524"),
                     InkLabel{.wrap = true, .yields = true}, row);
        state->setObjectName("placeStatus");
        words->addWidget(state);
        line->addLayout(words, 1);
        line->addSpacing(8);
        // A missing folder gets no such button, since permission would not bring it back; its row
        // offers only removal, in line with its status text.
        if (place.exists && !place.granted) {
            auto* allow = new VelmorSetupButton(
                "Allow this folder", "lock.open", true, true, [this, place] { m_places.allow(place); }, row);
            allow->setObjectName("allowPlace");
            line->addWidget(allow);
        }
        auto* remove = new QPushButton("Remove", row);
        remove->setObjectName("removePlace");
        remove->setFlat(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFont(systemFont(11.5));
        remove->setStyleSheet("QPushButton { color:#A39D92; border:none; background:transparent; }");
        remove->setToolTip(
            "Velmor stops seeing this folder and forgets its permission. Nothing in it is touched.");
        // The place is captured by value, as in the button above: the click comes long after this
        // loop, and removing changes the very list that a reference would point into.
        connect(remove, &QPushButton::clicked, this, [this, place] { m_places.remove(place); });
        line->addWidget(remove);
        cv->addWidget(row);
    }
    m_rows->addWidget(column);
    // These notes use the same scan as the status lines, so both describe one state of the disk.
    for (const VelmorPlaces::Repo& left : scan.leftOut) {
        const std::size_t slash = left.path.rfind('/');
        // Names the folder that holds the left-out project, because the project's name is the same
        // for both: "/work/old/app" gives "/work/old". A path without a slash is used whole.
        const std::string holder = slash == std::string::npos ? left.path : left.path.substr(0, slash);
        auto* note = inkLabel(
            QString::fromStdString("Two projects are called " + left.name +
                                   ". Velmor shows the first one; the one in " + m_places.written(holder) +
                                   " is left out. Rename one folder to see both."),
            systemFont(11.5), colorFromHex("#B8B2A7"), InkLabel{.wrap = true, .yields = true}, this);
        note->setObjectName("leftOutNote");
        m_rows->addWidget(note);
    }
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(0, 6, 0, 0);
    addRow->setSpacing(10);
    auto* add = new VelmorSetupButton(
        QString::fromUtf8("Add Folders\u2026"), "plus", places.empty(), true, [this] { m_places.add(); },
        this);
    add->setObjectName("addFolders");
    addRow->addWidget(add, 0, Qt::AlignTop);
    if (m_places.problem()) {
        auto* problem = inkLabel(QString::fromStdString(*m_places.problem()), systemFont(11.5),
                                 colorFromHex("#F28B82"), InkLabel{.wrap = true, .yields = true}, this);
        problem->setObjectName("placesProblem");
        addRow->addWidget(problem, 1);
    } else {
        // With no problem to show, the stretch takes the label's share of the width and keeps the
        // button at the left.
        addRow->addStretch(1);
    }
    m_rows->addLayout(addRow);
}

}  // namespace velmor
