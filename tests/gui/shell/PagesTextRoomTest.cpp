// Every page of the sheet, every step of Getting started and the island's home view, built as the
// program builds them, at the sheet sizes the island takes on the screens people have: each text
// has the room its words need, and each control stands inside the page's width. Run at the screen's scale of
// the test run (the unit suite runs it at 1 and again at 2).
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAnimationGroup>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

#include "Velmor/island/IslandHomeView.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/setup/SetupStep.h"
#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/sheetview/VelmorRail.h"
#include "Velmor/sheetview/VelmorSheetView.h"
#include "Velmor/shell/ShellServices.h"
#include "Velmor/shell/VelmorShell.h"
#include "VelmorBuildPaths.h"
#include "tests/gui/TextRoom.h"
#include "tests/gui/shell/ShellFakeDesktop.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// The sheet's size on each screen: the island is 880 x 620 where the screen's free area holds it,
// else that area, and the sheet is the island less its 10-point sides and its 42-point header
// and 10-point foot.
struct Screen {
    const char* name;
    QSize sheet;
};
const Screen kScreens[] = {
    {"1280x800 (and 1366x768, 1280x720)", {860, 568}},
    {"1366x768 at 150 % (910x512)", {860, 460}},
    {"1366x768 at 200 % (683x384)", {663, 332}},
    {"640x360", {620, 308}},
};

template <typename T>
T* findWidget() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* found = qobject_cast<T*>(w)) return found;
    return nullptr;
}

// Settled: no slide moves or fades the page.
bool settled(QWidget* page) {
    return page && page->isVisible() &&
           page->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly).isEmpty() &&
           !page->graphicsEffect();
}

// Pictures of each page at each size to look at; kept in the build tree, never committed.
void keepShot(QWidget* view, const std::string& name, const Screen& screen) {
    const QString dir = QStringLiteral(VELMOR_BIN_DIR) + "/../artifacts/pages";
    QDir().mkpath(dir);
    QString file = QString::fromStdString(name + " " + screen.name + " x" +
                                          QString::number(qApp->devicePixelRatio()).toStdString());
    file.replace(QRegularExpression("[^A-Za-z0-9]+"), "-");
    view->grab().save(dir + "/" + file + ".png");
}

struct Walk {
    VelmorSheetView* view = nullptr;
    std::string scale = "scale " + QString::number(qApp->devicePixelRatio()).toStdString();
    std::vector<std::string> faults;

    // The page in front at every screen's sheet size; the sheet is put back to its full size after.
    void check(const std::string& name, VelmorPage page) {
        for (const Screen& screen : kScreens) {
            view->resize(screen.sheet);
            test::drainEvents();
            QWidget* front = view->keptPage(page);
            if (!front) {
                faults.push_back(name + ": no page in front");
                return;
            }
            keepShot(view, name, screen);
            for (const std::string& fault : test::textsShortOfRoom(front))
                faults.push_back(name + " at " + screen.name + ", " + scale + ": " + fault);
            for (const std::string& fault : test::controlsOutOfReach(front))
                faults.push_back(name + " at " + screen.name + ", " + scale + ": " + fault);
            // The rail beside the pages is the same on each: looked at beside the first.
            if (page == VelmorPage::Today) {
                for (const std::string& fault : test::textsShortOfRoom(view->rail()))
                    faults.push_back("the rail at " + std::string(screen.name) + ", " + scale + ": " + fault);
                for (const std::string& fault : test::controlsOutOfReach(view->rail()))
                    faults.push_back("the rail at " + std::string(screen.name) + ", " + scale + ": " + fault);
            }
        }
        view->resize(VelmorSheetView::kWidth, VelmorSheetView::kHeight);
        test::drainEvents();
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "\n  " + line;
    return out;
}

TEST(PagesTextRoom, EveryPageAndStepGivesItsWordsTheirRoomOnEveryScreen) {
    ShellFakeDesktop desktop;
    auto shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    shell->assemble();
    shell->services().notchStart();
    shell->services().notchOpenSheet();
    Walk walk;
    VELMOR_WAIT_TRUE((walk.view = findWidget<VelmorSheetView>()) != nullptr, 5000);
    for (VelmorPage page : kAllPages) {
        shell->neighbours().deps().showPage(pageRaw(page));
        VELMOR_WAIT_TRUE(settled(walk.view->keptPage(page)), 5000) << pageRaw(page);
        // Every page is the shell's own: none falls back to the sheet's empty area.
        EXPECT_STRNE(walk.view->keptPage(page)->metaObject()->className(), "QWidget") << pageRaw(page);
        if (page != VelmorPage::Setup) {
            walk.check(pageTitle(page), page);
            continue;
        }
        for (SetupStep step : kSetupSteps) {
            auto* row = walk.view->keptPage(page)->findChild<QPushButton*>(
                QString::fromStdString("setupStep-" + stepRaw(step)));
            ASSERT_NE(row, nullptr) << stepRaw(step);
            row->click();
            test::drainEvents();
            walk.check(pageTitle(page) + ", step " + std::to_string(stepNumber(step)), page);
        }
    }
    // The island's home view, in the frame the panel gives it.
    auto* home = findWidget<IslandHomeView>();
    ASSERT_NE(home, nullptr);
    home->show();
    test::drainEvents();
    for (const std::string& fault : test::textsShortOfRoom(home))
        walk.faults.push_back("the island's home, " + walk.scale + ": " + fault);
    EXPECT_TRUE(walk.faults.empty()) << walk.faults.size() << " texts short of room or controls out of reach:"
                                     << joined(walk.faults);
    shell.reset();
}

}  // namespace
}  // namespace velmor
