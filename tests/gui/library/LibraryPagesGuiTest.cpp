/*
 * Drives the Projects, Ledger, Ideas and Limits pages as real widgets against a record the test
 * fills by hand. The Library fixture gives the first three a bundle of callbacks that read the
 * record and note what a page asks to open. A page does not watch the record: a test changes it,
 * then calls refresh() and lets the event loop run. The checks find child widgets by object name,
 * so renaming one breaks them. Cards that a grid builds late are waited for with a timeout rather
 * than read at once.
 */
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/libraryview/VelmorAdaptiveGrid.h"
#include "Velmor/libraryview/VelmorIdeaCard.h"
#include "Velmor/libraryview/VelmorIdeasPage.h"
#include "Velmor/libraryview/VelmorLedgerMonthCard.h"
#include "Velmor/libraryview/VelmorLedgerPage.h"
#include "Velmor/libraryview/VelmorLifeCard.h"
#include "Velmor/libraryview/VelmorLimitsPage.h"
#include "Velmor/libraryview/VelmorProjectCard.h"
#include "Velmor/libraryview/VelmorProjectsPage.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// The store as the pages see it, and what they asked the sheet to open.
struct Library : test::SheetFixture {
    // No value means no record at all, which the pages get as nullptr. An emplaced but empty
    // record is another state, and the Projects page words it differently.
    std::optional<VelmorForYou> record;
    std::vector<std::pair<std::string, VelmorPage>> opened;
    std::vector<std::string> followed;
    int captures = 0;

    // The callbacks capture this, so the Library must outlive the pages built from it; the tests
    // declare it first so that it is destroyed last. Without withCapture, newIdea stays unset, and
    // the Ideas page then shows no button for it.
    VelmorLibraryDeps services(bool withCapture = false) {
        VelmorLibraryDeps s;
        s.model = model.get();
        // The address is taken afresh on each call because it points inside the optional; one kept
        // from earlier would dangle once the record is reset.
        s.forYou = [this]() -> const VelmorForYou* { return record ? &*record : nullptr; };
        s.open = [this](const VelmorDocRef& ref, VelmorPage page) { opened.emplace_back(ref.path, page); };
        s.follow = [this](const std::string& link) { followed.push_back(link); };
        s.clock = [] { return std::chrono::system_clock::now(); };
        s.root = [this]() -> std::optional<std::string> { return data; };
        if (withCapture) s.newIdea = [this] { ++captures; };
        return s;
    }
};

QString textOf(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString("<none>");
}

template <typename T>
std::vector<T*> shown(QWidget* root, const char* name) {
    std::vector<T*> out;
    for (T* w : root->findChildren<T*>(name)) out.push_back(w);
    return out;
}

// One page goes through three states in turn: no record, a record with a life entry but no
// projects, then two projects.
TEST(LibraryPagesGui, ProjectsFromNothingToCardsAndLife) {
    Library lib;
    VelmorProjectsPage page(lib.services());
    page.resize(700, 560);
    // Cards are made once their grid is shown near the view.
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(textOf(&page, "libraryDetail"), "");
    EXPECT_TRUE(textOf(&page, "missingWords").contains("has not read your folder yet"));
    EXPECT_TRUE(page.findChildren<VelmorProjectCard*>().empty());
    EXPECT_EQ(page.findChild<QLabel*>("lifeTitle"), nullptr);

    // An empty record is enough to change the words: "not read yet" and "read, but nothing there"
    // are told apart.
    lib.record.emplace();
    VelmorForYou::Life life;
    life.key = "l1";
    life.domain = "career";
    lib.record->life.push_back(life);
    page.refresh();
    QCoreApplication::processEvents();
    EXPECT_TRUE(textOf(&page, "missingWords").contains("Empty until"));
    ASSERT_NE(page.findChild<QLabel*>("lifeTitle"), nullptr);
    // The card is built on a later pass of the event loop, so its count is polled for up to five
    // seconds.
    VELMOR_WAIT_EQ(page.findChildren<VelmorLifeCard*>().size(), 1u, 5000);
    // A life entry without words says so.
    EXPECT_TRUE(
        textOf(page.findChild<VelmorLifeCard*>(), "missingWords").contains("has not written this for you"));

    VelmorForYou::Project a;
    a.key = "a";
    a.slug = "alpha";
    a.lastTouched = "2025-03-01";
    a.path = "projects/alpha.md";
    // Alpha alone has a card record, and its "you" goes with the "1 waits on you" expected in the
    // header.
    a.card = VelmorForYou::ProjectCard{"Shipping the beta.", "Write the notes", "you"};
    VelmorForYou::Project b;
    b.key = "b";
    b.slug = "beta";
    b.title = "Beta";
    b.lastTouched = "2025-03-04";
    // Stored a before b, though b was touched later (4 March against 1 March), so the order b, a
    // expected below shows that the page sorts.
    lib.record->projects = {a, b};
    page.refresh();
    VELMOR_WAIT_EQ(page.findChildren<VelmorProjectCard*>().size(), 2u, 5000);
    EXPECT_EQ(textOf(&page, "libraryDetail"),
              QString::fromUtf8("2 projects, last touched first \u00B7 1 waits on you"));
    // Only direct children are searched: the card of beta holds a "missingWords" label of its own,
    // which a search of the whole subtree would find.
    EXPECT_EQ(page.findChild<QWidget*>("projectsBody")
                  ->findChild<QLabel*>("missingWords", Qt::FindDirectChildrenOnly),
              nullptr);
    auto cards = page.findChildren<VelmorProjectCard*>();
    ASSERT_EQ(cards.size(), 2u);
    std::vector<QString> order;
    for (auto* c : cards) order.push_back(c->property("projectKey").toString());
    EXPECT_EQ(order, (std::vector<QString>{"b", "a"}));
    // The card without a card record says so; the other shows its state, next step and chip.
    EXPECT_TRUE(textOf(cards[0], "missingWords").contains("Click to read the project page"));
    EXPECT_EQ(textOf(cards[1], "projectState"), "Shipping the beta.");
    EXPECT_EQ(textOf(cards[1], "projectNext"), "Write the notes");

    // A click on a card without a page does nothing; with one it opens the page on Projects.
    QTest::mouseClick(cards[0], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(lib.opened.empty());
    QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(lib.opened.size(), 1u);
    EXPECT_EQ(lib.opened[0], (std::pair<std::string, VelmorPage>{"projects/alpha.md", VelmorPage::Projects}));

    // The Ledger, which has no row in the rail, is one click away from here.
    auto* ledger = page.findChild<QAbstractButton*>("openLedger");
    ASSERT_NE(ledger, nullptr);
    EXPECT_TRUE(ledger->isVisible());
    EXPECT_EQ(ledger->text(), "Ledger: your work record by month");
    QTest::mouseClick(ledger, Qt::LeftButton);
    // The result is read from the model, not from lib.opened: this click changes the current page
    // and opens no document.
    ASSERT_TRUE(lib.model->current());
    EXPECT_EQ(lib.model->current()->page, VelmorPage::Ledger);
}

// With 2000 projects the grid must know its full count yet make widgets just for the part near the
// view, both at the top and after a jump to the end.
TEST(LibraryPagesGui, ProjectsGridBuildsOnlyTheCardsNearTheView) {
    Library lib;
    lib.record.emplace();
    constexpr int kProjects = 2000;
    for (int i = 0; i < kProjects; ++i) {
        VelmorForYou::Project p;
        p.key = "p" + std::to_string(i);
        p.slug = p.key;
        // Newest first by the raw text: p0 leads, the last one ends the grid.
        char stamp[16];
        // The zeros make text order match number order: p0 gets "t02000" and p1999 gets "t00001".
        // Unpadded, "t999" would sort above "t2000".
        std::snprintf(stamp, sizeof stamp, "t%05d", kProjects - i);
        p.lastTouched = stamp;
        lib.record->projects.push_back(p);
    }
    VelmorProjectsPage page(lib.services());
    page.resize(700, 560);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* grid = page.findChild<VelmorAdaptiveGrid*>("projectGrid");
    ASSERT_NE(grid, nullptr);
    // count() is the number of entries, built() the number of widgets made for them; cell(i) is
    // null while entry i has no widget.
    ASSERT_EQ(grid->count(), std::size_t(kProjects));
    VELMOR_WAIT_TRUE(grid->cell(0) != nullptr, 5000);
    // A few more passes give the grid the chance to go on building, so the upper bound is not
    // checked too early.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // A screenful and a screen either side: a few dozen cards, not two thousand.
    EXPECT_LT(grid->built(), 100u);
    EXPECT_EQ(grid->cell(0)->property("projectKey").toString(), "p0");
    EXPECT_EQ(grid->cell(std::size_t(kProjects) - 1), nullptr);

    // Scrolled to the end, the last cards are built and the middle still is not.
    auto* bar = page.findChild<QScrollArea*>()->verticalScrollBar();
    VELMOR_WAIT_TRUE(bar->maximum() > 0, 5000);
    bar->setValue(bar->maximum());
    // The lambda runs again on each poll and pushes the bar to its end each time, because the
    // maximum can move as cards are built and the content changes height.
    VELMOR_WAIT_TRUE(
        [&] {
            bar->setValue(bar->maximum());
            return grid->cell(std::size_t(kProjects) - 1) != nullptr;
        }(),
        20000);
    EXPECT_EQ(grid->cell(std::size_t(kProjects) - 1)->property("projectKey").toString(),
              QString::fromStdString("p" + std::to_string(kProjects - 1)));
    // Entry 1000 was jumped over and must have no widget. The bound is looser than before, which
    // leaves room for cards built at the top and on the way.
    EXPECT_EQ(grid->cell(std::size_t(kProjects) / 2), nullptr);
    EXPECT_LT(grid->built(), 300u);
}

// Makes a month with a single row. Leaving path out means the month has no file, and its card then
// has no button to open one.
VelmorForYou::LedgerMonth month(std::string key, std::optional<std::string> path = {}) {
    VelmorForYou::LedgerMonth m;
    m.month = std::move(key);
    m.path = std::move(path);
    VelmorForYou::LedgerRow r;
    r.what = "Shipped **the** [notes](notes.md)";
    r.forWhom = "for Ana";
    r.group = "Shipped";
    m.rows.push_back(r);
    return m;
}

// Gives the keys in the order of the child cards, and callers compare whole lists, so this checks
// the newest-first order too.
std::vector<std::string> openMonths(QWidget* page) {
    std::vector<std::string> out;
    for (auto* card : page->findChildren<VelmorLedgerMonthCard*>())
        if (card->isOpen()) out.push_back(card->property("month").toString().toStdString());
    return out;
}

// Uses click() rather than a mouse event, so it works though the Ledger page is not shown in its
// test. The events are run twice so that work posted by the first pass is done as well. It returns
// straight after, so the card list taken before the click is not walked any further.
void clickHeader(QWidget* page, const std::string& key) {
    for (auto* card : page->findChildren<VelmorLedgerMonthCard*>()) {
        if (card->property("month").toString().toStdString() == key) {
            card->findChild<QPushButton*>(QString::fromStdString("month:" + key))->click();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            return;
        }
    }
    ADD_FAILURE() << "no card " << key;
}

TEST(LibraryPagesGui, LedgerOpensTheNewestUntilTheUserChooses) {
    Library lib;
    lib.record.emplace();
    VelmorLedgerPage page(lib.services());
    page.resize(700, 560);
    EXPECT_TRUE(textOf(&page, "missingWords").contains("has not written your ledger"));

    // The months are given out of order on purpose; the page must put May first, then March, then
    // December 2024.
    lib.record->ledger = {month("2025-03", "ledger/2025-03.md"), month("2025-05"), month("2024-12")};
    page.refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf(&page, "libraryDetail"), "3 months, newest first");
    EXPECT_EQ(openMonths(&page), (std::vector<std::string>{"2025-05"}));
    EXPECT_EQ(textOf(&page, "ledgerMonthLabel"), "May 2025");

    // Opening a second keeps the first; the open card shows its rows and the month's button.
    clickHeader(&page, "2025-03");
    EXPECT_EQ(openMonths(&page), (std::vector<std::string>{"2025-05", "2025-03"}));
    // Index 1 is March, the second newest; index 0, used further down, is May.
    auto* march = page.findChildren<VelmorLedgerMonthCard*>()[1];
    EXPECT_EQ(textOf(march, "ledgerGroupTitle"), "Shipped");
    EXPECT_EQ(textOf(march, "ledgerFor"), "for Ana");
    auto* openMonth = march->findChild<QPushButton*>("openMonth");
    ASSERT_NE(openMonth, nullptr);
    openMonth->click();
    ASSERT_EQ(lib.opened.size(), 1u);
    EXPECT_EQ(lib.opened[0], (std::pair<std::string, VelmorPage>{"ledger/2025-03.md", VelmorPage::Ledger}));
    // May has no file: no button.
    EXPECT_EQ(page.findChildren<VelmorLedgerMonthCard*>()[0]->findChild<QPushButton*>("openMonth"), nullptr);

    // Closing both, then a newer month arrives: it starts closed.
    clickHeader(&page, "2025-05");
    clickHeader(&page, "2025-03");
    // The user's choice is now "none open" and must survive the refresh. A page still following
    // its first rule would open June, the newest.
    lib.record->ledger.push_back(month("2025-06"));
    page.refresh();
    QCoreApplication::processEvents();
    EXPECT_TRUE(openMonths(&page).empty());
}

TEST(LibraryPagesGui, IdeasShowVerdictsReadOffTheMainThread) {
    Library lib;
    std::filesystem::create_directories(lib.data + "/ideas/tea");
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before a page can read it. The front matter and the heading must be left out of the verdict,
    // which is expected to be just "Worth a shot."
    std::ofstream(lib.data + "/ideas/tea/verdict.md") << "---\nx: 1\n---\n# Verdict\nWorth a shot.\n";
    lib.record.emplace();
    {
        VelmorIdeasPage empty(lib.services());
        EXPECT_TRUE(textOf(&empty, "missingWords").contains("Empty until you keep an idea"));
        EXPECT_EQ(empty.findChild<QPushButton*>("newIdea"), nullptr);
    }
    auto entry = [](std::string path, std::string date) {
        VelmorForYou::File f;
        // The key is copied before path is moved from; the other way round it would take whatever
        // the move left behind.
        f.key = path;
        f.path = std::move(path);
        f.date = std::move(date);
        return f;
    };
    auto idea = entry("ideas/tea/idea.md", "2025-01-01");
    idea.title = "Idea: A tea shop";
    idea.summary = "Tea by the station.";
    // Four files make two ideas, one for each folder. Tea leads although its idea file is the
    // oldest: its verdict of 3 January is later than both bike files of 2 January.
    lib.record->files = {idea, entry("ideas/tea/verdict.md", "2025-01-03"),
                         entry("ideas/bike/idea.md", "2025-01-02"),
                         entry("ideas/bike/workup.md", "2025-01-02")};
    VelmorIdeasPage page(lib.services(true));
    page.resize(700, 560);
    EXPECT_EQ(textOf(&page, "libraryDetail"), "2 ideas, newest first");
    auto cards = page.findChildren<VelmorIdeaCard*>();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->property("folder").toString(), "ideas/tea");
    // The "Idea: " at the start of the title is dropped on the card.
    EXPECT_EQ(textOf(cards[0], "ideaTitle"), "A tea shop");
    // Bike has a workup but no verdict file, which picks this note; it has no summary either,
    // hence the missing words.
    EXPECT_EQ(textOf(cards[1], "ideaVerdictNote"), "Worked up; your verdict is not given yet.");
    EXPECT_TRUE(textOf(cards[1], "missingWords").contains("has not summed this idea up"));

    // The spy is connected before show() so that no signal is missed. wait() succeeds only for a
    // signal sent while it waits, so the verdict must arrive after show() has returned.
    QSignalSpy loaded(cards[0], &VelmorIdeaCard::verdictShown);
    page.show();
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(cards[0]->verdict(), "Worth a shot.");
    EXPECT_EQ(textOf(cards[0], "ideaVerdictWords"), QString::fromUtf8("\u201CWorth a shot.\u201D"));

    page.findChild<QPushButton*>("newIdea")->click();
    EXPECT_EQ(lib.captures, 1);
    for (auto* link : cards[0]->findChildren<QPushButton*>("ideaLink")) link->click();
    EXPECT_EQ(lib.opened,
              (std::vector<std::pair<std::string, VelmorPage>>{{"ideas/tea/idea.md", VelmorPage::Ideas},
                                                               {"ideas/tea/verdict.md", VelmorPage::Ideas}}));
}

TEST(LibraryPagesGui, LimitsPageListsEverySentenceNarrowAndDone) {
    Library lib;
    int dismissed = 0;
    VelmorLimitsPage page(*lib.model, [&] { ++dismissed; });
    EXPECT_EQ(page.minimumSize(), QSize(480, 480));
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const auto blocks = page.findChildren<QWidget*>("limit");
    // The number is written out, so adding or dropping a sentence on the page means changing it
    // here too.
    ASSERT_EQ(blocks.size(), 27u);
    for (auto* b : blocks) EXPECT_LE(b->width(), VelmorLimitsPage::kMaxContent);
    EXPECT_EQ(blocks.front()->findChild<QLabel*>()->text().left(40),
              "An AI can follow harmful words in a page");
    // The longest sentence wraps instead of being cut.
    auto* eighth = blocks[7]->findChild<QLabel*>();
    EXPECT_TRUE(eighth->wordWrap());
    // One line is about one font height, so more than one and a half means at least two lines.
    // With a font height of 16 the label must be taller than 24.
    EXPECT_GT(eighth->height(), eighth->fontMetrics().height() * 3 / 2);
    page.findChild<QPushButton*>("limitsDone")->click();
    EXPECT_EQ(dismissed, 1);
}

TEST(LibraryPagesGui, LimitsSheetCoversItsHostUntilDone) {
    Library lib;
    QWidget host;
    host.resize(600, 500);
    host.show();
    // QPointer turns null when the page is deleted, which is how the test sees the sheet go after
    // Done.
    QPointer<VelmorLimitsPage> page = VelmorLimitsPage::present(&host, *lib.model);
    EXPECT_EQ(page->geometry(), host.rect());
    host.resize(900, 640);
    // No pass of the event loop comes between the resize and this check, so the page must follow
    // its host at once.
    EXPECT_EQ(page->geometry(), host.rect());
    page->findChild<QPushButton*>("limitsDone")->click();
    VELMOR_WAIT_TRUE(page.isNull(), 5000);
    // Presented again, it is a fresh page.
    auto* again = VelmorLimitsPage::present(&host, *lib.model);
    EXPECT_TRUE(again->isVisible());
}

}  // namespace
}  // namespace velmor
