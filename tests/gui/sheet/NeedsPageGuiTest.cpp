/*
 * Drives the page of things waiting on the user against a fake summary store, with a real sheet
 * model behind it. The page reads needs and the put-off state through callbacks, and its buttons
 * report back through others, so each test sets the store up, acts on a visible button, and checks
 * both the label on screen and what the store received. Direct changes to the store must be
 * followed by refresh().
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <set>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/sheetview/VelmorNeedsPage.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Need = VelmorForYou::Need;

// The summary store as the page sees it: a record and a Not-now list.
struct FakeStore : test::SheetFixture {
    // Empty means that no summary has been made yet, which the page words differently from a
    // record without needs.
    std::optional<VelmorForYou> record;
    std::set<std::string> putOff;
    int grown = 0;
    std::vector<std::string> revealed;
    // The callback of a read-back in progress. Keeping it lets the test hold the page in its
    // recording state and finish at a chosen moment.
    std::function<void(std::string)> pendingDone;
    int readBacks = 0;

    // The callbacks point into this fixture, so it must outlive the page. Tests declare the
    // fixture first and the page second, which destroys the page first.
    std::unique_ptr<VelmorNeedsPage> page() {
        VelmorNeedsPage::Deps s;
        s.model = model.get();
        s.forYou = [this] { return record; };
        // The second argument is ignored, so in this fake a put-off key never comes back by
        // itself; the three days exist in the wording alone.
        s.hidden = [this](const std::string& key, auto) { return putOff.count(key) > 0; };
        s.notNow = [this](const std::string& key, auto) { putOff.insert(key); };
        s.grow = [this] { ++grown; };
        s.reveal = [this](const std::string& t) { revealed.push_back(t); };
        s.readBack = [this](const std::string& number, const std::string&, const std::string&,
                            const std::string&, std::function<void(std::string)> done) {
            ++readBacks;
            // The number is the leading part of the report's file name, passed as text with its
            // zeros: "0042-weekly.md" gives "0042".
            EXPECT_EQ(number, "0042");
            pendingDone = std::move(done);
        };
        s.home = home;
        s.dataFolder = [this] { return std::optional<std::string>(data); };
        auto p = std::make_unique<VelmorNeedsPage>(std::move(s));
        p->resize(700, 560);
        p->show();
        return p;
    }

    static QStringList texts(QWidget* w) {
        QStringList out;
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (l->isVisible()) out << l->text();
        }
        return out;
    }
    // Matches either the visible text or the object name, so "Accept" and "notNow" both work. Null
    // means no such button is on screen.
    static QPushButton* button(QWidget* w, const QString& text) {
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->isVisible() && (b->text() == text || b->objectName() == text)) return b;
        }
        return nullptr;
    }
    // An empty kind leaves the action unset, while a kind without a target gives an action with
    // nothing to act on; the two are different cases for the page. need("a") is titled "Read a"
    // and has no action.
    static Need need(std::string key, std::string kind = {}, std::optional<std::string> target = {}) {
        Need n;
        n.key = std::move(key);
        n.source = "report";
        n.forYou = VelmorForYou::Words{"Read " + n.key, std::nullopt};
        if (!kind.empty()) n.action = VelmorForYou::Action{std::move(kind), std::move(target)};
        return n;
    }
};

TEST(NeedsPageGui, EmptyCountedAndPutOff) {
    FakeStore f;
    auto p = f.page();
    EXPECT_TRUE(
        FakeStore::texts(p.get()).contains("Empty until Velmor's first summary of your folder. It lists what "
                                           "waits on you: reports to read back, "
                                           "decisions, failed jobs."));
    // Before the first summary the count label does not exist at all; later, with everything put
    // off, it exists with an empty text.
    EXPECT_EQ(p->findChild<QLabel*>("needsCount"), nullptr);

    f.record = VelmorForYou{{FakeStore::need("a"), FakeStore::need("b"), FakeStore::need("c")}};
    f.putOff = {"b"};
    p->refresh();
    EXPECT_EQ(p->findChild<QLabel*>("needsCount")->text(), "2 waiting");
    EXPECT_EQ(p->findChild<QLabel*>("putOff")->text(),
              "1 put off with Not now; each comes back after 3 days.");

    QPushButton* notNow = FakeStore::button(p.get(), "notNow");
    ASSERT_TRUE(notNow);
    EXPECT_EQ(notNow->toolTip(), "Hide it for 3 days");
    notNow->click();
    // The click stores the key at once, but the page may take a moment to drop the row, so the
    // count is awaited. With "b" already put off, one of three is left.
    VELMOR_WAIT_EQ(p->findChild<QLabel*>("needsCount")->text(), QString("1 waiting"), 5000);
    f.putOff = {"a", "b", "c"};
    p->refresh();
    EXPECT_TRUE(FakeStore::texts(p.get()).contains("Nothing for you to do."));
    EXPECT_EQ(p->findChild<QLabel*>("needsCount")->text(), "");
    EXPECT_EQ(p->findChild<QLabel*>("putOff")->text(),
              "3 put off with Not now; each comes back after 3 days.");
}

TEST(NeedsPageGui, ActionsAcceptAndCopy) {
    FakeStore f;
    f.write(f.data + "/reports/0042-weekly.md", "# Weekly\n");
    Need open = FakeStore::need("open", "open_report", "reports/0042-weekly.md");
    open.commitLine = "docs: weekly";
    // An action that opens a report but names none must not offer a button that leads nowhere.
    Need noTarget = FakeStore::need("nt", "open_report");
    noTarget.source = "other";
    Need unknown = FakeStore::need("unk", "launch_rockets", "x");
    unknown.forYou.reset();
    Need reveal = FakeStore::need("del", "delete_file", "~/notes/a.md");
    reveal.source = "other";
    Need unnumbered = FakeStore::need("weekly", "open_report", "reports/weekly.md");
    f.record = VelmorForYou{{open, noTarget, unknown, reveal, unnumbered}};
    auto p = f.page();
    // The row and its buttons are held as plain pointers through the rest of the test, so nothing
    // in between may rebuild the page.
    auto* openRow = p->findChild<QWidget*>("need_open");
    ASSERT_TRUE(openRow);
    EXPECT_TRUE(FakeStore::button(openRow, "Accept"));
    EXPECT_EQ(FakeStore::button(p->findChild<QWidget*>("need_nt"), "Open the report"), nullptr);
    EXPECT_TRUE(FakeStore::texts(p->findChild<QWidget*>("need_unk"))
                    .contains("Velmor has not written this one for you yet"));
    // A report whose name carries no number is never filed.
    EXPECT_EQ(FakeStore::button(p->findChild<QWidget*>("need_weekly"), "Accept"), nullptr);

    FakeStore::button(p->findChild<QWidget*>("need_del"), "Show in the file manager")->click();
    // The target is handed over as written, with the "~" still in it; expanding it is left to the
    // receiver.
    EXPECT_EQ(f.revealed, std::vector<std::string>{"~/notes/a.md"});

    QPushButton* accept = FakeStore::button(openRow, "Accept");
    accept->click();
    EXPECT_EQ(accept->text(), QString::fromUtf8("Recording\u2026"));
    accept->click();  // a second click while recording does nothing
    EXPECT_EQ(f.readBacks, 1);
    // Until this call the button stays in its recording state. The answer then appears in the row
    // and the button gets its old text back.
    f.pendingDone("Filed as read.");
    EXPECT_EQ(accept->text(), "Accept");
    EXPECT_TRUE(FakeStore::texts(openRow).contains("Filed as read."));

    QPushButton* copy = FakeStore::button(openRow, "copyCommit");
    copy->click();
    EXPECT_EQ(f.copied, std::vector<std::string>{"docs: weekly"});
    EXPECT_EQ(copy->text(), "Copied");
    VELMOR_WAIT_EQ(copy->text(), QString("Copy the commit line"), 3000);

    FakeStore::button(openRow, "Open the report")->click();
    EXPECT_EQ(f.grown, 1);
    // Asserted first because the next lines dereference it. Opening a report keeps the Needs page
    // as the current page and sets the document on top of it.
    ASSERT_TRUE(f.model->current());
    EXPECT_EQ(f.model->current()->page, VelmorPage::Needs);
    EXPECT_EQ(f.model->current()->doc, (VelmorDocRef{std::nullopt, "reports/0042-weekly.md"}));
    EXPECT_TRUE(f.model->shown().doc);
}

}  // namespace
}  // namespace velmor
