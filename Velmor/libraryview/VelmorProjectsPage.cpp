/*
 * Builds the body of the page from the for-you record: header, placeholder sentence, ledger link,
 * the grid of projects and, when there are entries, the grid of life cards. refresh() fetches the
 * record through the services, sorts a copy and replaces the whole body. The constructor must make
 * the outer column first, because refresh() inserts into it. The grids' builders hold copies of
 * the data, so they do not need the record to outlive refresh(). The static helpers work out order
 * and wording from their arguments alone.
 */
#include "Velmor/libraryview/VelmorProjectsPage.h"

#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "Velmor/libraryview/LibraryText.h"
#include "Velmor/libraryview/VelmorAdaptiveGrid.h"
#include "Velmor/libraryview/VelmorLibraryHeader.h"
#include "Velmor/libraryview/VelmorLifeCard.h"
#include "Velmor/libraryview/VelmorMissingWords.h"
#include "Velmor/libraryview/VelmorProjectCard.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {

constexpr int kColumn = 250;
constexpr int kGap = 10;
// The least heights of the two cards: what a row not built yet stands at.
constexpr int kProjectHeight = 112;
// Both figures repeat the setMinimumHeight() calls in the card constructors. Change them in pairs,
// or a row's height can jump when its cards are built.
constexpr int kLifeHeight = 96;

}  // namespace

std::vector<VelmorProjectsPage::Project> VelmorProjectsPage::ordered(std::vector<Project> projects) {
    // Missing stamps are the empty text, which every stamp is greater than.
    std::stable_sort(projects.begin(), projects.end(), [](const Project& a, const Project& b) {
        // The swapped operands give descending order, and equal stamps stay in place because the
        // sort is stable: "b", missing, "c" becomes "c", "b", missing. As this compares text, "9"
        // would come before "10", so stamps need one fixed-width form.
        return b.lastTouched.value_or("") < a.lastTouched.value_or("");
    });
    return projects;
}

std::string VelmorProjectsPage::whoseWords(const std::string& whose) {
    const std::string lower = QString::fromStdString(whose).toLower().toStdString();
    if (lower == "you") return "waiting on you";
    if (lower == "nobody") return "nothing to do";
    // Only the two known words ignore case; any other value is shown as written. "YOU" gives
    // "waiting on you" and "Bank" gives "with Bank".
    return "with " + whose;
}

// Must follow the same case rule as whoseWords(), or the count in the header would disagree with
// the chips on the cards. A project with no card, or with no word on whose move it is, does not
// count.
bool VelmorProjectsPage::waitsOnUser(const Project& project) {
    return project.card && project.card->whose &&
           QString::fromStdString(*project.card->whose).toLower() == QStringLiteral("you");
}

std::string VelmorProjectsPage::detail(const std::vector<Project>& projects) {
    if (projects.empty()) return {};
    // One project has no order to tell.
    std::string out = projects.size() == 1
                          ? std::string("1 project")
                          : std::to_string(projects.size()) + " projects, last touched first";
    const auto waiting = std::count_if(projects.begin(), projects.end(), waitsOnUser);
    // The count is left out when nobody waits. Three projects, one of them waiting, give "3
    // projects, last touched first", the dot, then "1 waits on you".
    if (waiting > 0)
        out += " \u00B7 " + std::to_string(waiting) + (waiting == 1 ? " waits on you" : " wait on you");
    return out;
}

// Null means there is no record yet, while an empty list means a record without projects. Null has
// to be tested first, since the next test reads through the pointer. Life entries play no part
// here.
std::string VelmorProjectsPage::missing(const VelmorForYou* forYou) {
    if (!forYou) return "Velmor has not read your folder yet. Your projects appear after its first summary.";
    if (forYou->projects.empty())
        return "Empty until you add a project folder in Folders, or say yes to Getting to know you. Velmor "
               "then "
               "writes a page for each project.";
    return {};
}

VelmorProjectsPage::VelmorProjectsPage(VelmorLibraryDeps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
    setObjectName("page-projects");
    // The model is used without a check, so it must be set. The other services used here (forYou,
    // clock and open) may be empty and are tested before each call.
    m_column = sheetPageColumn(this, *m_s.model);
    refresh();
}

void VelmorProjectsPage::refresh() {
    // Called queued (never from inside one of the body's own handlers), so the old body goes now.
    retireWidget(m_body);
    // It has no parent until the end of this method, where it goes into the page's column already
    // filled.
    m_body = new QWidget;
    m_body->setObjectName("projectsBody");
    auto* col = new QVBoxLayout(m_body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // A missing provider and a null record are treated alike: no projects, and the sentence for a
    // folder not read yet.
    const VelmorForYou* forYou = m_s.forYou ? m_s.forYou() : nullptr;
    const std::vector<Project> projects = ordered(forYou ? forYou->projects : std::vector<Project>{});
    col->addWidget(new VelmorLibraryHeader(
        "Projects", detail(projects),
        "Each card says where a project stands, what is next, and whose move it is.", m_body));
    if (const std::string words = missing(forYou); !words.empty()) {
        col->addWidget(new VelmorMissingWords(words, m_body));
    }
    // The Ledger has no row of its own in the rail: the work record is reached from the projects.
    auto* ledger = new VelmorInkLink(
        QStringLiteral("Ledger: your work record by month"),
        [model = m_s.model] { model->show(VelmorPage::Ledger); }, m_body);
    ledger->setObjectName("openLedger");
    col->addWidget(ledger, 0, Qt::AlignLeft);
    col->addSpacing(10);
    // Taken once for all cards, so a card built later while scrolling shows its age as of this
    // refresh and agrees with its neighbours.
    const auto now = m_s.clock ? m_s.clock() : std::chrono::system_clock::now();
    // Cards are made as they come near the view: a folder of many projects builds a screenful.
    auto shared = std::make_shared<std::vector<Project>>(projects);
    auto* grid = new VelmorAdaptiveGrid(
        kColumn, kGap, kProjectHeight, shared->size(),
        [shared, now, open = m_s.open](std::size_t i, QWidget* parent) -> QWidget* {
            const Project& project = (*shared)[i];
            std::function<void()> click;
            // A project without a path gets an empty callback, which the card tests before
            // calling.
            if (project.path) {
                // The path is copied into the callback, so a click does not depend on the shared
                // list.
                click = [open, path = *project.path] {
                    if (open) open(VelmorDocRef{std::nullopt, path}, VelmorPage::Projects);
                };
            }
            return new VelmorProjectCard(project, now, std::move(click), parent);
        },
        m_body);
    grid->setObjectName("projectGrid");
    col->addWidget(grid);
    col->addSpacing(26);
    if (forYou && !forYou->life.empty()) {
        auto* title =
            inkLabel("Life", systemFont(15, QFont::Bold), colorFromHex("#F4EFE6"), kLibraryLine, m_body);
        title->setObjectName("lifeTitle");
        col->addWidget(title);
        col->addSpacing(4);
        col->addWidget(inkLabel("Home, career and people: what is not a project.", systemFont(12),
                                colorFromHex("#A39D92"), kLibraryLines, m_body));
        col->addSpacing(10);
        // A copy owned by the grid's builder, for cards made after this method has returned. The
        // entries keep the record's order.
        auto life = std::make_shared<std::vector<VelmorForYou::Life>>(forYou->life);
        auto* lives = new VelmorAdaptiveGrid(
            kColumn, kGap, kLifeHeight, life->size(),
            [life](std::size_t i, QWidget* parent) -> QWidget* {
                return new VelmorLifeCard((*life)[i], parent);
            },
            m_body);
        lives->setObjectName("lifeGrid");
        col->addWidget(lives);
    }
    // Before the column's closing stretch.
    m_column->insertWidget(m_column->count() - 1, m_body);
}

}  // namespace velmor
