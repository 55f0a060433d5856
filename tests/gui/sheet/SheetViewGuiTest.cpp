#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <thread>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/docsview/VelmorBlockView.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheetview/VelmorDemoBar.h"
#include "Velmor/sheetview/VelmorDocBar.h"
#include "Velmor/sheetview/VelmorDocPage.h"
#include "Velmor/sheetview/VelmorRail.h"
#include "Velmor/sheetview/VelmorSheetView.h"
#include "Velmor/ui/VelmorPanel.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using test::SheetFixture;

struct SheetView : SheetFixture {
    int built = 0;
    int needs = 0;
    int boardNeeds = 0;
    bool working = false;
    bool demo = false;
    int backs = 0;
    int chatFocus = 0;
    int chatAppear = 0;
    VelmorAfterMotion afterMotion;
    std::unique_ptr<VelmorSheetView> view;

    SheetView() {
        VelmorSheetView::Deps s;
        s.model = model.get();
        s.visits = &visits;
        s.marks.storeNeeds = [this] { return needs; };
        s.marks.boardNeeds = [this] { return boardNeeds; };
        s.marks.boardWorking = [this] { return working; };
        s.pageFactory = [this](VelmorPage, QWidget*) -> QWidget* {
            ++built;
            return nullptr;
        };
        s.isDemo = [this] { return demo; };
        s.backToSetup = [this] { ++backs; };
        s.afterMotion = &afterMotion;
        s.chatFocus = [this] { ++chatFocus; };
        s.chatAppear = [this] { ++chatAppear; };
        view = std::make_unique<VelmorSheetView>(std::move(s));
        view->show();
    }

    std::vector<std::string> visiblePages() const {
        std::vector<std::string> out;
        for (VelmorPage p : kAllPages) {
            if (QWidget* w = view->keptPage(p); w && w->isVisible()) out.push_back(pageRaw(p));
        }
        return out;
    }
};

TEST(SheetViewGui, PagesFadeInAndOutAndTheLeavingOneTakesNoClick) {
    SheetView f;
    f.view->setActive(true);
    QWidget* today = f.view->keptPage(VelmorPage::Today);
    ASSERT_TRUE(today);
    VELMOR_WAIT_TRUE(today->graphicsEffect() == nullptr, 5000);  // the first slide in has ended

    f.model->show(VelmorPage::Sessions);
    VELMOR_WAIT_TRUE(f.view->keptPage(VelmorPage::Sessions) != nullptr, 5000);
    QWidget* sessions = f.view->keptPage(VelmorPage::Sessions);
    ASSERT_TRUE(sessions);
    // While the old page fades out it still draws, but every click passes through it.
    ASSERT_TRUE(today->isVisible());
    EXPECT_TRUE(today->testAttribute(Qt::WA_TransparentForMouseEvents));
    auto* fading = qobject_cast<QGraphicsOpacityEffect*>(sessions->graphicsEffect());
    ASSERT_TRUE(fading);
    EXPECT_LT(fading->opacity(), 0.5);  // the new page starts faded out

    VELMOR_WAIT_TRUE(!today->isVisible() && sessions->graphicsEffect() == nullptr, 5000);
    EXPECT_TRUE(sessions->isVisible());
    EXPECT_FALSE(sessions->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Once hidden, the old page is whole again for its next showing.
    EXPECT_FALSE(today->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(today->graphicsEffect(), nullptr);

    // Turning back while the page still fades out brings it in again, taking clicks.
    f.model->show(VelmorPage::Today);
    f.model->show(VelmorPage::Sessions);
    VELMOR_WAIT_TRUE(sessions->graphicsEffect() == nullptr && !today->isVisible(), 5000);
    EXPECT_TRUE(sessions->isVisible());
    EXPECT_FALSE(sessions->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(SheetViewGui, OnlyThePageInFrontIsVisibleAndRailFollows) {
    SheetView f;
    EXPECT_EQ(f.view->size(), QSize(860, 568));
    // The card is the application's panel, its page area filling it.
    auto* card = f.view->findChild<VelmorPanel*>("sheetCard");
    ASSERT_TRUE(card);
    auto* area = f.view->findChild<QWidget*>("pageArea");
    ASSERT_TRUE(area);
    VELMOR_WAIT_EQ(area->width(), card->width(), 5000);
    f.view->setActive(true);
    EXPECT_EQ(f.model->current()->page, VelmorPage::Today);
    EXPECT_EQ(f.visiblePages(), std::vector<std::string>{"today"});
    EXPECT_TRUE(f.view->rail()->isVisible());
    EXPECT_TRUE(f.view->rail()->row(VelmorPage::Today)->selected());
    EXPECT_EQ(f.view->leading(), 160);

    f.model->show(VelmorPage::Sessions);
    VELMOR_WAIT_EQ(f.visiblePages(), std::vector<std::string>{"sessions"}, 5000);
    // The hidden page is alive but takes no click: a click there reaches the page in front.
    ASSERT_TRUE(f.view->keptPage(VelmorPage::Today));
    EXPECT_FALSE(f.view->keptPage(VelmorPage::Today)->isVisible());
    EXPECT_TRUE(f.visits.seen(VelmorPage::Sessions));
    EXPECT_FALSE(f.visits.seen(VelmorPage::Today));

    // Chat and Getting started take the whole width, without the rail.
    f.model->show(VelmorPage::Chat);
    VELMOR_WAIT_EQ(f.view->leading(), 0, 5000);
    EXPECT_FALSE(f.view->rail()->isVisible());
    f.model->show(VelmorPage::Ledger);
    VELMOR_WAIT_EQ(f.view->leading(), 160, 5000);
    for (VelmorPage p : kAllPages) {
        if (VelmorRailRow* row = f.view->rail()->row(p)) {
            EXPECT_FALSE(row->selected()) << pageRaw(p);
        }
    }
    EXPECT_EQ(f.view->rail()->row(VelmorPage::Ledger), nullptr);

    // Going back shows the kept page again without building it anew.
    const int built = f.built;
    f.model->back();
    f.model->back();
    VELMOR_WAIT_EQ(f.visiblePages(), std::vector<std::string>{"sessions"}, 5000);
    EXPECT_EQ(f.built, built);

    // Hiding the island marks the sheet off screen: nothing counts as seen.
    f.view->setActive(false);
    EXPECT_FALSE(f.model->onScreen());
    EXPECT_FALSE(f.visits.seen(VelmorPage::Sessions));
}

// A page left before its slide in began (the event loop busy past the slide's short delay) still
// goes: the abandoned slide in must not start late and cut the slide out short.
TEST(SheetViewGui, APageLeftBeforeItsSlideBeganStillGoes) {
    for (const int late : {0, 80}) {
        SCOPED_TRACE(late);
        SheetView f;
        f.view->setActive(true);
        f.model->show(VelmorPage::Sessions);
        VELMOR_WAIT_EQ(f.visiblePages(), std::vector<std::string>{"sessions"}, 5000);
        f.model->show(VelmorPage::Chat);
        f.model->show(VelmorPage::Ledger);
        VELMOR_WAIT_TRUE(f.view->keptPage(VelmorPage::Ledger) != nullptr, 5000);
        f.model->back();
        // The chat's slide in is made and waits for its delayed start.
        const auto waitingSlide = [&] {
            QWidget* chat = f.view->keptPage(VelmorPage::Chat);
            auto* slide = chat ? chat->findChild<QAbstractAnimation*>(QStringLiteral("slide"),
                                                                      Qt::FindDirectChildrenOnly)
                               : nullptr;
            return slide && slide->state() == QAbstractAnimation::Stopped;
        };
        VELMOR_WAIT_TRUE(waitingSlide(), 5000);
        // Real time: busy without serving events, as a loaded machine may be, past the slide's delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(late));
        f.model->back();
        VELMOR_WAIT_EQ(f.visiblePages(), std::vector<std::string>{"sessions"}, 5000);
    }
}

// The chat chosen from the island's home view: the sheet is hidden, on a page with the rail, when
// the chat is chosen, and its page area takes the chat's full width only once the sheet shows. The
// wide page ends at its place, not cut off at the left by the rail's width the area had before.
TEST(SheetViewGui, AWidePageThatSlidesInWhileTheSheetGrowsEndsAtItsPlace) {
    SheetView f;
    f.view->setActive(true);
    VELMOR_WAIT_EQ(f.visiblePages(), std::vector<std::string>{"today"}, 5000);
    VELMOR_WAIT_TRUE(f.view->keptPage(VelmorPage::Today)->graphicsEffect() == nullptr, 5000);
    f.view->hide();
    f.model->show(VelmorPage::Chat);
    VELMOR_WAIT_TRUE(f.view->keptPage(VelmorPage::Chat) != nullptr, 5000);
    QWidget* chat = f.view->keptPage(VelmorPage::Chat);
    const auto slide = [chat] {
        return chat->findChild<QAbstractAnimation*>(QStringLiteral("slide"), Qt::FindDirectChildrenOnly);
    };
    VELMOR_WAIT_TRUE(slide() && slide()->state() == QAbstractAnimation::Running, 5000);
    f.view->show();
    VELMOR_WAIT_TRUE(!slide(), 5000);
    EXPECT_EQ(chat->parentWidget()->width(), chat->width());
    EXPECT_EQ(chat->x(), 0);
}

// On the demo folder every page but setup's own carries the bar, and its button leads back.
// Moving to Chat puts the keyboard in its field; showing Chat again in place does not, and the
// island coming back on Chat asks again and refreshes the chat after the motion.
TEST(SheetViewGui, MovingToChatAsksForItsField) {
    SheetView f;
    f.view->setActive(true);
    f.model->show(VelmorPage::Sessions);
    VELMOR_WAIT_EQ(f.model->shown().location->page, VelmorPage::Sessions, 5000);
    EXPECT_EQ(f.chatFocus, 0);
    f.model->show(VelmorPage::Chat);
    VELMOR_WAIT_EQ(f.chatFocus, 1, 5000);
    f.model->load(0);  // Chat again, in place
    QCoreApplication::processEvents();
    EXPECT_EQ(f.chatFocus, 1);
    f.model->show(VelmorPage::Today);
    VELMOR_WAIT_EQ(f.model->shown().location->page, VelmorPage::Today, 5000);
    EXPECT_EQ(f.chatFocus, 1);
    f.model->show(VelmorPage::Chat);
    VELMOR_WAIT_EQ(f.chatFocus, 2, 5000);
    f.view->setActive(false);
    f.view->setActive(true);
    EXPECT_EQ(f.chatFocus, 3);
    VELMOR_WAIT_EQ(f.chatAppear, 1, 5000);
}

// A drop on a kept page moves only while its page is the one the person sees.
TEST(SheetViewGui, DropsOfAKeptPageFollowWhetherItIsSeen) {
    SheetView f;
    VelmorDropView* drop = nullptr;
    f.view.reset();
    VelmorSheetView::Deps s;
    s.model = f.model.get();
    s.visits = &f.visits;
    s.pageFactory = [&](VelmorPage page, QWidget* parent) -> QWidget* {
        if (page != VelmorPage::Today) return nullptr;
        auto* holder = new QWidget(parent);
        drop = new VelmorDropView(VelmorDropView::Spec{}, holder);
        return holder;
    };
    f.view = std::make_unique<VelmorSheetView>(std::move(s));
    f.view->show();
    f.view->setActive(true);
    VELMOR_WAIT_TRUE(drop != nullptr, 5000);
    VELMOR_WAIT_TRUE(drop->pageSeen(), 5000);
    f.model->show(VelmorPage::Sessions);
    VELMOR_WAIT_TRUE(!drop->pageSeen(), 5000);
    f.model->show(VelmorPage::Today);
    VELMOR_WAIT_TRUE(drop->pageSeen(), 5000);
    f.view->setActive(false);
    VELMOR_WAIT_TRUE(!drop->pageSeen(), 5000);
}

TEST(SheetViewGui, DemoBarShowsOnEveryPageButSetupAndLeadsBack) {
    SheetView f;
    f.view->setActive(true);
    auto* bar = f.view->findChild<VelmorDemoBar*>("demoBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());

    f.demo = true;
    f.view->refreshDemoBar();
    EXPECT_TRUE(bar->isVisible());
    const auto labels = bar->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == "This is Zazo, a made-up person. Nothing here is yours.";
    }));
    for (auto [page, shows] : {std::pair{VelmorPage::Sessions, true}, std::pair{VelmorPage::Setup, false},
                               std::pair{VelmorPage::Chat, true}, std::pair{VelmorPage::Today, true}}) {
        f.model->show(page);
        VELMOR_WAIT_EQ(bar->isVisible(), shows, 5000);
    }

    auto* back = bar->findChild<QPushButton*>("demoBack");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), "Back to Setting Up");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(f.backs, 1);
    f.demo = false;
    f.view->refreshDemoBar();
    EXPECT_FALSE(bar->isVisible());
}

TEST(SheetViewGui, RailMarks) {
    SheetView f;
    VelmorRail& rail = *f.view->rail();
    rail.refreshMarks();
    EXPECT_EQ(rail.row(VelmorPage::Needs)->markCount(), 0);
    EXPECT_EQ(rail.row(VelmorPage::Sessions)->markDot(), std::nullopt);
    f.working = true;
    rail.refreshMarks();
    EXPECT_EQ(rail.row(VelmorPage::Sessions)->markDot(), QColor("#5aa6ff"));
    // What waits outranks the working dot.
    f.boardNeeds = 2;
    f.needs = 3;
    rail.refreshMarks();
    EXPECT_EQ(rail.row(VelmorPage::Sessions)->markCount(), 2);
    EXPECT_EQ(rail.row(VelmorPage::Sessions)->markDot(), std::nullopt);
    EXPECT_EQ(rail.row(VelmorPage::Needs)->markCount(), 3);
    QTest::mouseClick(rail.row(VelmorPage::Ideas), Qt::LeftButton);
    EXPECT_EQ(f.model->current()->page, VelmorPage::Ideas);
}

TEST(SheetViewGui, MarksFollowTheirModelsWhileTheSheetIsOnScreen) {
    SheetView f;
    VelmorRail& rail = *f.view->rail();
    // Folded away, a change is not read.
    f.needs = 4;
    f.view->marksChanged();
    EXPECT_EQ(rail.row(VelmorPage::Needs)->markCount(), 0);
    // What changed while the sheet was away is shown as it comes back.
    f.view->setActive(true);
    EXPECT_EQ(rail.row(VelmorPage::Needs)->markCount(), 4);
    f.needs = 6;
    f.view->marksChanged();
    EXPECT_EQ(rail.row(VelmorPage::Needs)->markCount(), 6);
    f.view->setActive(false);
    f.needs = 7;
    f.view->marksChanged();
    EXPECT_EQ(rail.row(VelmorPage::Needs)->markCount(), 6);
}

TEST(SheetViewGui, DocumentShowsBarBlocksAndProblems) {
    SheetView f;
    f.write(f.data + "/decisions/d.md", "# Title\n\nFirst <b>not markup</b>\n\nSecond\n");
    f.write(f.repo + "/docs/r.md", "x");
    f.view->setActive(true);
    f.model->open(VelmorDocRef{std::nullopt, "decisions/d.md"}, 5);
    VELMOR_WAIT_TRUE(f.view->transientPage() != nullptr, 5000);
    EXPECT_TRUE(f.view->docBar()->isVisible());
    EXPECT_TRUE(f.view->rail()->row(VelmorPage::Decisions)->selected());
    EXPECT_EQ(f.view->docBar()->pathText(), "decisions/d.md");
    EXPECT_TRUE(f.view->docBar()->backButton()->isEnabled());
    EXPECT_FALSE(f.view->docBar()->forwardButton()->isEnabled());
    EXPECT_TRUE(f.view->docBar()->editorButton()->isEnabled());
    auto* page = qobject_cast<VelmorDocPage*>(f.view->transientPage());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->documentView() && page->documentView()->blockView(1));
    EXPECT_EQ(page->documentView()->blockView(1)->plainText(), "First <b>not markup</b>");
    EXPECT_EQ(page->documentView()->highlight(), 2);  // the flashed line

    f.model->open(VelmorDocRef{"app", "docs/missing.md"});
    VELMOR_WAIT_TRUE(qobject_cast<VelmorDocPage*>(f.view->transientPage()) &&
                         qobject_cast<VelmorDocPage*>(f.view->transientPage())->problemText() ==
                             QString::fromUtf8("Cannot read app \u00b7 docs/missing.md"),
                     5000);
    EXPECT_EQ(f.view->docBar()->pathText(), QString::fromUtf8("app \u00b7 docs/missing.md"));
    EXPECT_FALSE(f.view->docBar()->editorButton()->isEnabled());

    f.model->showToast("Link copied: https://x");
    EXPECT_EQ(f.view->docBar()->toastText(), "Link copied: https://x");

    // Back on a plain page: no bar, no document page.
    f.model->show(VelmorPage::Files);
    VELMOR_WAIT_TRUE(f.view->transientPage() == nullptr, 5000);
    EXPECT_FALSE(f.view->docBar()->isVisible());
}

// A refusal or "Link copied" shows where the person is: over a plain page, which has no document
// bar, and in the bar over a document, never both.
TEST(SheetViewGui, TheToastShowsOverPlainPagesToo) {
    SheetView f;
    f.write(f.data + "/notes/n.md", "# N\n");
    f.view->setActive(true);
    for (VelmorPage page : {VelmorPage::Today, VelmorPage::Ledger, VelmorPage::Files}) {
        SCOPED_TRACE(pageRaw(page));
        f.model->show(page);
        VELMOR_WAIT_TRUE(f.model->shown().location && f.model->shown().location->page == page &&
                             f.view->transientPage() == nullptr,
                         5000);
        f.model->follow("https://example.org/a", VelmorDocRef{std::nullopt, std::string()}, page);
        EXPECT_EQ(f.view->toastText(), "Link copied: https://example.org/a");
        EXPECT_FALSE(f.view->docBar()->isVisible());
        const QRect shown(f.view->findChild<QLabel*>("sheetToast")->mapTo(f.view.get(), QPoint(0, 0)),
                          f.view->findChild<QLabel*>("sheetToast")->size());
        EXPECT_TRUE(f.view->rect().contains(shown)) << "the toast lies inside the sheet";
    }
    // A link target from a ledger line or an answer is outside text: it shows as written.
    const QString markup = "https://e.example/<h1>B</h1><font color=red>x</font><img src=p.png>";
    f.model->follow(markup.toStdString(), VelmorDocRef{std::nullopt, std::string()}, VelmorPage::Files);
    auto* toast = f.view->findChild<QLabel*>("sheetToast");
    EXPECT_EQ(f.view->toastText(), "Link copied: " + markup);
    EXPECT_EQ(toast->textFormat(), Qt::PlainText);
    f.model->open(VelmorDocRef{std::nullopt, "notes/n.md"});
    VELMOR_WAIT_TRUE(f.view->transientPage() != nullptr && f.view->docBar()->isVisible(), 5000);
    f.model->showToast("Only markdown opens here: a.png");
    EXPECT_EQ(f.view->docBar()->toastText(), "Only markdown opens here: a.png");
    // A refusal is read whole in the bar, not cut in its middle.
    f.model->showToast(VelmorSheetModel::kNoEditor);
    EXPECT_EQ(f.view->docBar()->toastText(), VelmorSheetModel::kNoEditor);
    EXPECT_EQ(f.view->toastText(), QString()) << "the bar shows it once";
    // Gone with its time.
    f.model->show(VelmorPage::Today);
    f.model->showToast("Link copied: x");
    VELMOR_WAIT_EQ(f.view->toastText(), QString(), 5000);
}

// The path is shortened only by the room the bar really gives it, and comes back whole with room.
TEST(SheetViewGui, DocumentPathIsShortenedOnlyWhenItDoesNotFit) {
    SheetView f;
    const std::string path = "reports/2026-12-14-weekly-review.md";
    // A bar given its document before it is laid out, as the sheet does while it opens.
    VelmorDocBar bar(*f.model, {});
    bar.setRef(VelmorDocRef{"app", path});
    const QString full = QString::fromUtf8("app \u00b7 ") + QString::fromStdString(path);
    bar.resize(700, 40);
    bar.show();
    EXPECT_TRUE(::velmor::test::waitFor([&] { return bar.shownPath() == full; }, 5000))
        << bar.shownPath().toStdString();
    auto* label = bar.findChild<QLabel*>("docPath");
    ASSERT_TRUE(label);
    bar.resize(330, 40);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return bar.shownPath().contains(QChar(0x2026)); }, 5000));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(bar.shownPath()), label->contentsRect().width());
    EXPECT_EQ(bar.pathText(), full);
    bar.resize(700, 40);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return bar.shownPath() == full; }, 5000))
        << bar.shownPath().toStdString();

    // In the sheet, with its room, the whole path shows.
    f.write(f.data + "/" + path, "# Week\n");
    f.view->setActive(true);
    f.model->open(VelmorDocRef{std::nullopt, path});
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] { return f.view->transientPage() && f.view->docBar()->isVisible(); }, 5000));
    EXPECT_TRUE(::velmor::test::waitFor(
        [&] { return f.view->docBar()->shownPath() == QString::fromStdString(path); }, 5000))
        << f.view->docBar()->shownPath().toStdString();
}

}  // namespace
}  // namespace velmor
