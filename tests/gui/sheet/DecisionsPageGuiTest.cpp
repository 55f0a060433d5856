/*
 * Checks how decisions and project files are grouped, sorted, worded and labelled, first through
 * static functions that need no window, then on a real page that is shown and clicked. The static
 * part feeds in small hand-built records and compares keys or texts, since order and wording are
 * what count. The page part goes through a rig of callbacks: the page pulls its record from the
 * rig, and a click comes back as an entry in the rig's list. A test sets the record first, calls
 * refresh() second, and then reads the labels and buttons that are visible.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>

#include "Velmor/sheetview/VelmorDecisionForYou.h"
#include "Velmor/sheetview/VelmorDecisionsPage.h"
#include "Velmor/sheetview/VelmorLabel.h"

namespace velmor {
namespace {

using Page = VelmorDecisionsPage;
using Decision = VelmorForYou::Decision;
using File = VelmorForYou::File;

// Sets just the fields that grouping and wording depend on. A test that needs repo, path, name or
// forYou fills them in afterwards, so a decision straight from here has no record to open. A
// negative day count means the revisit date has passed.
Decision decision(std::string key, std::optional<std::string> project, std::optional<std::string> status,
                  std::optional<std::int64_t> days) {
    Decision d;
    d.key = std::move(key);
    d.project = std::move(project);
    d.status = std::move(status);
    d.daysToRevisit = days;
    return d;
}

// The type defaults to "decision" because projectDecisions keeps no other; pass another type to
// build a file that must be left out.
File file(std::string key, std::string repo, std::string path, std::optional<std::string> date,
          std::string type = "decision") {
    File f;
    f.key = std::move(key);
    f.repo = std::move(repo);
    f.path = std::move(path);
    f.date = std::move(date);
    f.type = std::move(type);
    return f;
}

// Comparing keys instead of whole decisions needs no equality on Decision and prints a readable
// order when a check fails.
std::vector<std::string> keys(const std::vector<Decision>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.key);
    return out;
}

// The group "velmor" changes its meaning with the listed callback. Unlisted, it counts as the
// user's own folder: it is titled "Yours" and goes first, as a group of its own beside "yours".
// Listed, it is a project like the rest and falls in by name, here even after "other".
TEST(DecisionsPage, GroupsOwnFolderFirstThenProjectsThenOther) {
    const std::vector<Decision> ds = {
        decision("a", "atlas", "accepted", 30), decision("b", std::nullopt, "accepted", 30),
        decision("c", "yours", "accepted", 30), decision("d", "velmor", "accepted", 30)};
    // Both answers run over the same four decisions, so the callback alone explains any difference
    // in order or title.
    for (const bool velmorListed : {false, true}) {
        const Page::Listed listed = [&](const std::string& r) { return velmorListed && r == "velmor"; };
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& g : Page::groups(ds, listed))
            got.emplace_back(g.project, Page::groupTitle(g.project, listed));
        const std::vector<std::pair<std::string, std::string>> want =
            velmorListed
                ? std::vector<std::pair<std::string, std::string>>{{"yours", "Yours"},
                                                                   {"atlas", "Atlas"},
                                                                   {"other", "Other"},
                                                                   {"velmor", "Velmor"}}
                : std::vector<std::pair<std::string, std::string>>{
                      {"velmor", "Yours"}, {"yours", "Yours"}, {"atlas", "Atlas"}, {"other", "Other"}};
        EXPECT_EQ(got, want) << velmorListed;
    }
    // Capital letters sort before small ones.
    const auto byCase = Page::groups({decision("x", "atlas", {}, {}), decision("y", "Zeta", {}, {})}, {});
    // In byte order 'Z' (0x5A) comes before 'a' (0x61), so "Zeta" leads "atlas". The size is
    // asserted first because the next line indexes the result.
    ASSERT_EQ(byCase.size(), 2u);
    EXPECT_EQ(byCase[0].project, "Zeta");
}

// A revisit that is close counts as waiting just as a proposal does. So a-2 and b-2 (2 days each,
// tie broken by key) come first, then c-proposed, which waits but has no day count, and after the
// waiting ones d-20 and last e-none, which has no days at all.
TEST(DecisionsPage, WithinAGroupWaitingFirstThenDaysThenKey) {
    const std::vector<Decision> ds = {
        decision("e-none", "p", "accepted", std::nullopt),
        decision("d-20", "p", "accepted", 20),
        decision("c-proposed", "p", "proposed", std::nullopt),
        decision("b-2", "p", "accepted", 2),
        decision("a-2", "p", "accepted", 2),
    };
    const auto g = Page::groups(ds, {});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(keys(g[0].decisions), (std::vector<std::string>{"a-2", "b-2", "c-proposed", "d-20", "e-none"}));
}

// The order of the questions matters: a status that waits wins over the day count, so "waiting on
// …" with 3 days left still asks for the user's word. Day counts are worded relatively up to 7 and
// as a date from 8 on. An accepted decision without a day count gives an empty text.
TEST(DecisionsPage, Wordings) {
    const auto now = std::chrono::system_clock::now();
    struct Case {
        Decision d;
        std::string want;
    };
    // The place named in the wording comes from repo, not from project, which stays empty here.
    Decision inAtlas = decision("k", std::nullopt, "proposed", std::nullopt);
    inAtlas.repo = "atlas";
    const Case cases[] = {
        {inAtlas, "waits for your word in atlas"},
        {decision("k", {}, "proposed", std::nullopt), "waits for your word"},
        {decision("k", {}, "waiting on Ann", 3), "waits for your word"},
        {decision("k", {}, "accepted", 0), "check it again today"},
        {decision("k", {}, "accepted", -1), "check it again overdue 1 day"},
        {decision("k", {}, "accepted", -4), "check it again overdue 4 days"},
        {decision("k", {}, "accepted", 1), "check it again in 1 day"},
        {decision("k", {}, "accepted", 7), "check it again in 7 days"},
        {decision("k", {}, "accepted", std::nullopt), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Page::when(c.d, now), c.want) << c.want;
    // Eight days is the first count worded as a date. The expected text is built with a fixed
    // British English locale, so the day and month names do not follow the language of the
    // machine.
    const QDateTime eight = QDateTime::currentDateTime().addDays(8);
    EXPECT_EQ(
        Page::when(decision("k", {}, "accepted", 8), now),
        "check again " +
            QLocale(QLocale::English, QLocale::UnitedKingdom).toString(eight, "ddd d MMM").toStdString());
    // A fixed day: 2026-03-01 is a Sunday.
    const auto sunday = std::chrono::system_clock::time_point(std::chrono::seconds(1772366400));
    // The timestamp is noon UTC, which keeps the calendar day the same in time zones up to almost
    // twelve hours either way. Two days after that Sunday is Tuesday the 3rd.
    EXPECT_EQ(Page::dayTitle(2, sunday), "Tue 3 Mar");
    // The smallest 64-bit number has no positive counterpart, so plain negation would overflow.
    // The check asks just for the leading "overdue ", because rfind with position 0 can match
    // nowhere but at the start.
    EXPECT_EQ(Page::inDays(INT64_MIN).rfind("overdue ", 0), 0u);
}

// A file is dropped when its repo and path both equal those of a listed decision; the keys play no
// part, as f1 and d1 differ. What stays sorts by date descending, then path descending, with
// undated files last: f3 (10 March), f6 and f2 (both 2 March, 0006 before 0002), f4.
TEST(DecisionsPage, ProjectFilesLeaveOutListedRecordsAndSortNewestFirst) {
    Decision listed = decision("d1", "atlas", "accepted", {});
    listed.repo = "atlas";
    listed.path = "decisions/0001-a.md";
    const std::vector<File> files = {
        file("f1", "atlas", "decisions/0001-a.md", "2025-03-01"),  // the listed record
        file("f2", "atlas", "decisions/0002-b.md", "2025-03-02"),
        file("f3", "atlas", "decisions/0003-c.md", "2025-03-10"),
        file("f4", "atlas", "decisions/0004-d.md", std::nullopt),
        file("f5", "atlas", "notes/x.md", "2025-04-01", "note"),   // another type
        file("f6", "atlas", "decisions/0006-f.md", "2025-03-02"),  // same date as f2: path descending
        file("f7", "berry", "decisions/0001-z.md", "2025-01-01"),
    };
    // file() always sets a repo, and an empty string would still be a present value, so the
    // optional has to be reset by hand.
    File own = file("f8", "", "decisions/0009.md", "2025-05-05");
    own.repo.reset();  // the user's own folder: never a project file
    std::vector<File> all = files;
    all.push_back(own);
    const auto groups = Page::projectDecisions(all, {listed});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].project, "atlas");
    std::vector<std::string> order;
    for (const auto& f : groups[0].files) order.push_back(f.key);
    EXPECT_EQ(order, (std::vector<std::string>{"f3", "f6", "f2", "f4"}));
    EXPECT_EQ(groups[1].project, "berry");
}

// No label comes back for the user's own folder, whether it is given as nothing, "self" or
// "yours". The comparison is case-sensitive, so "Yours" is an ordinary repo name. The callback
// says no to "Yours" as well as to "tovik", yet just "tovik" loses its label: being unlisted does
// not hide a name in general.
TEST(DecisionsPage, RepoLabel) {
    const auto listed = [](const std::string& r) { return r == "velmor"; };
    EXPECT_EQ(VelmorLabel::repo(std::nullopt, listed), std::nullopt);
    EXPECT_EQ(VelmorLabel::repo("self", listed), std::nullopt);
    EXPECT_EQ(VelmorLabel::repo("yours", listed), std::nullopt);
    EXPECT_EQ(VelmorLabel::repo("velmor", listed), "velmor");
    EXPECT_EQ(VelmorLabel::repo("tovik", listed), std::nullopt);
    EXPECT_EQ(VelmorLabel::repo("Yours", listed), "Yours");
    EXPECT_EQ(VelmorLabel::repo("atlas", {}), "atlas");
}

// The callbacks capture this, so a rig must stay where it was built; moving it would leave the
// page calling into the old object.
struct PageRig {
    std::optional<VelmorForYou> record;
    std::vector<std::pair<std::optional<std::string>, std::string>> opened;
    int soon = 0;
    // Declared last so that it is destroyed first, while the record and the lists its callbacks
    // use are still alive.
    std::unique_ptr<Page> page;

    PageRig() {
        Page::Deps s;
        s.forYou = [this] { return record; };
        s.startSoon = [this] { ++soon; };
        s.open = [this](const std::optional<std::string>& repo, const std::string& path) {
            opened.emplace_back(repo, path);
        };
        page = std::make_unique<Page>(std::move(s));
        page->resize(700, 560);
        page->show();
    }
    // Widgets replaced by a refresh may still be waiting for deleteLater(), and a plain event loop
    // pass need not remove them. Flushing the deferred deletes first keeps old labels out of the
    // result.
    QStringList texts() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList out;
        for (QLabel* l : page->findChildren<QLabel*>()) {
            if (l->isVisible()) out << l->text();
        }
        return out;
    }
    // Looks at every button of that name because a hidden one may share it. A null result is
    // meaningful: tests use it to show that a button is gone.
    QAbstractButton* button(const QString& name) const {
        for (auto* b : page->findChildren<QAbstractButton*>(name)) {
            if (b->isVisible()) return b;
        }
        return nullptr;
    }
};

// No record and an empty record are different states with different texts: the first means no
// summary has been read, the second that there is nothing to list.
TEST(DecisionsPageGui, EmptyStatesCountAndRows) {
    PageRig rig;
    EXPECT_TRUE(rig.texts().contains(
        "Velmor has not read your folder yet. Your decisions appear after its first summary."));
    rig.record = VelmorForYou{};
    rig.page->refresh();
    EXPECT_TRUE(rig.texts().filter("Empty until you decide something").size() == 1);

    Decision withPath = decision("d1", "atlas", "proposed", std::nullopt);
    withPath.repo = "atlas";
    withPath.path = "decisions/0001-a.md";
    withPath.name = "Use SQLite";
    Decision inPlace = decision("d2", std::nullopt, "accepted", 7);
    inPlace.forYou =
        VelmorForYou::DecisionWords{"We keep SQLite.", "It is small.", std::nullopt, std::nullopt};
    Decision later = decision("d3", std::nullopt, "accepted", 8);
    rig.record->decisions = {withPath, inPlace, later};
    rig.page->refresh();
    const QStringList shown = rig.texts();
    // d1 is proposed and d2 is due in 7 days, so both wait; d3 at 8 days is just past the limit.
    EXPECT_TRUE(shown.contains("2 wait on you")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("Use SQLite"));
    EXPECT_TRUE(shown.contains("Velmor has not named this one for you yet"));
    EXPECT_FALSE(shown.contains("We keep SQLite."));

    // A decision with a record opens it; one without unfolds its block in place, and folds again.
    ASSERT_TRUE(rig.button("decision:d1"));
    rig.button("decision:d1")->click();
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0],
              (std::pair<std::optional<std::string>, std::string>{"atlas", "decisions/0001-a.md"}));
    // One call by now, although the page was refreshed twice and a row was clicked.
    EXPECT_EQ(rig.soon, 1);
    rig.button("decision:d2")->click();
    EXPECT_TRUE(rig.texts().contains("We keep SQLite."));
    EXPECT_TRUE(rig.texts().contains("What we decided"));
    rig.button("decision:d2")->click();
    EXPECT_FALSE(rig.texts().contains("We keep SQLite."));
    // Unfolding and folding d2 went through no open call; the single entry is still the one from
    // d1.
    EXPECT_EQ(rig.opened.size(), 1u);
}

// Nine files is the smallest number that goes over the limit of eight; the lone "berry" file shows
// that a short group gets no button to unfold it.
TEST(DecisionsPageGui, ProjectGroupsHoldBackAllButEight) {
    PageRig rig;
    rig.record = VelmorForYou{};
    for (int i = 0; i < 9; ++i) {
        rig.record->files.push_back(file("f" + std::to_string(i), "atlas",
                                         "decisions/000" + std::to_string(i) + "-x.md", std::nullopt));
    }
    rig.record->files.push_back(file("g0", "berry", "decisions/0001-y.md", std::nullopt));
    rig.page->refresh();
    auto rows = [&](const std::string& repo) {
        int n = 0;
        for (auto* b : rig.page->findChildren<QPushButton*>()) {
            // The prefix "projectDecision:" is 16 characters long, so mid(16, 1) is the first
            // letter of the file key: "f" for atlas, "g" for berry.
            if (b->isVisible() && b->objectName().startsWith("projectDecision:") &&
                b->objectName().mid(16, 1) == (repo == "atlas" ? "f" : "g"))
                ++n;
        }
        return n;
    };
    EXPECT_FALSE(rig.texts().filter("Empty until").size());
    EXPECT_EQ(rows("atlas"), 8);
    EXPECT_EQ(rows("berry"), 1);
    QAbstractButton* all = rig.button("allFiles:atlas");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), "All 9");
    EXPECT_EQ(rig.button("allFiles:berry"), nullptr);
    all->click();
    EXPECT_EQ(rows("atlas"), 9);
    // The button goes once the whole group is open, so here unfolding has no way back.
    EXPECT_EQ(rig.button("allFiles:atlas"), nullptr);
    // A project row opens its file; its title is the file name without extension.
    EXPECT_TRUE(rig.texts().contains("0008-x"));
    rig.button("projectDecision:g0")->click();
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0].second, "decisions/0001-y.md");
}

// The note depends on the record's place before its status. Without path and repo the proposal
// cannot be shown, with them the note names the project, and once accepted there is nothing left
// to say. Each case builds on the one before by changing just those fields.
TEST(DecisionsPageGui, SummaryBlockNotes) {
    Decision noRecord = decision("d", {}, "proposed", {});
    EXPECT_EQ(VelmorDecisionForYou::note(noRecord),
              "The record is not on this computer. You give your word in that project's own session.");
    Decision proposedIn = noRecord;
    proposedIn.path = "decisions/0001.md";
    proposedIn.repo = "atlas";
    EXPECT_EQ(
        VelmorDecisionForYou::note(proposedIn),
        "Proposed in atlas. You accept or reject it in that project's own session; Velmor only shows it.");
    proposedIn.status = "accepted";
    EXPECT_EQ(VelmorDecisionForYou::note(proposedIn), "");
}

}  // namespace
}  // namespace velmor
