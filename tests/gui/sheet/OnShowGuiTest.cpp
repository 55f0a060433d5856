// A page's on-show work runs only when the page is really in front: a kept page prepared in
// advance runs nothing, a new visit runs it after the sheet's motion, and a step whose visit went
// stale meanwhile does not run.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorOnShow.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

struct Sheet {
    VelmorSheetShowing showing;
    VelmorPageVisits visits{showing};
    VelmorAfterMotion afterMotion;
};

TEST(OnShow, AKeptPageRunsOnlyWhenInFrontAndNeverAStaleStep) {
    Sheet s;
    QWidget page;
    int runs = 0;
    new VelmorOnShow(&page,
                     {.visits = &s.visits, .afterMotion = &s.afterMotion, .page = VelmorPage::Scheduled},
                     [&] { ++runs; });
    page.show();  // prepared before it was ever shown
    EXPECT_EQ(runs, 0);

    s.visits.set(VelmorPage::Scheduled, 1);
    EXPECT_EQ(runs, 0) << "it waits for the sheet's motion";
    VELMOR_WAIT_EQ(runs, 1, 5000);

    // Shown, then left before the motion settled: the delayed step finds its visit gone.
    s.visits.set(VelmorPage::Scheduled, 2);
    s.visits.set(VelmorPage::Today, 3);
    // A later step on the same motion queue proves the stale one had its turn.
    bool later = false;
    s.afterMotion.run([&] { later = true; });
    VELMOR_WAIT_TRUE(later, 5000);
    EXPECT_EQ(runs, 1);

    // Hidden and shown again as a widget changes nothing; a new visit does.
    page.hide();
    page.show();
    EXPECT_EQ(runs, 1);
    s.visits.set(VelmorPage::Scheduled, 4);
    VELMOR_WAIT_EQ(runs, 2, 5000);
}

TEST(OnShow, AViewOfNoKeptPageRunsEachTimeItComesOnScreen) {
    Sheet s;
    QWidget page;
    int runs = 0;
    new VelmorOnShow(&page, {.visits = &s.visits, .afterMotion = &s.afterMotion}, [&] { ++runs; });
    page.show();
    EXPECT_EQ(runs, 1);
    page.hide();
    page.show();
    EXPECT_EQ(runs, 2);
    s.visits.set(VelmorPage::Today, 1);
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace velmor
