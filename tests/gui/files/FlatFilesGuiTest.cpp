/*
 * Checks the flat, dated list of files and its filter drop-downs. The picker tests run against a
 * small host that holds the selection and the name of the open drop-down; a picker reads and
 * writes both through its bindings and is brought up to date by sync(). The page test hands
 * setFlatFiles() a fixed list, narrows it by type and by query, and follows clicks into the sheet
 * model. The choices outlive the page in the files model, so a second page built on that model
 * finds them again.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/filesview/VelmorFileList.h"
#include "Velmor/filesview/VelmorFilesPage.h"
#include "Velmor/filesview/VelmorFilterPicker.h"
#include "Velmor/filesview/VelmorFlatFileList.h"
#include "Velmor/filesview/VelmorFlatFiles.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using File = VelmorForYou::File;

// The path is made from the key, so "r1" gives "reports/r1.md" whatever the type is. Pair, repo
// and status words stay at their defaults until a test sets them.
File entry(std::string key, std::optional<std::string> project, std::optional<std::string> type,
           std::string date) {
    File f;
    f.key = key;
    f.path = "reports/" + key + ".md";
    f.project = std::move(project);
    f.type = std::move(type);
    f.date = std::move(date);
    return f;
}

// Keys in row order, so one comparison checks both the filtering and the sorting.
std::vector<std::string> shown(const VelmorFlatFiles& flat) {
    std::vector<std::string> out;
    for (const auto& r : flat.list()->rows()) out.push_back(r.file.key);
    return out;
}

// Visibility is asked relative to the panel, so a row hidden by the search is skipped, while a
// closed panel does not make its rows disappear from the result.
std::vector<std::string> tickRows(const VelmorFilterPicker& picker) {
    std::vector<std::string> out;
    for (auto* b : picker.panel()->findChildren<QPushButton*>("pickerRow")) {
        if (b->isVisibleTo(picker.panel())) out.push_back(b->text().toStdString());
    }
    return out;
}

TEST(FilterPicker, ListedAndLabel) {
    const std::vector<std::string> values{"alpha", "Snap", "beta", "APx", "gamma"};
    // The query is trimmed and matched without regard to case: " Ap " becomes "ap", found in
    // "Snap" and "APx" but not in "alpha". Matches keep the order of the values, not that of the
    // alphabet.
    EXPECT_EQ(VelmorFilterPicker::listed(values, " Ap "), (std::vector<std::string>{"Snap", "APx"}));
    EXPECT_EQ(VelmorFilterPicker::listed(values, " \t"), values);
    EXPECT_TRUE(VelmorFilterPicker::listed(values, "zz").empty());

    struct Case {
        std::set<std::string> chosen;
        std::string label;
    };
    // A label names two values at most and counts the rest, so five chosen give two names and
    // "+3". Offered values follow the order of the offered list rather than that of the set, which
    // would put "APx" first.
    const std::vector<Case> cases{
        {{}, "Project: all"},
        {{"beta"}, "Project: beta"},
        {{"gamma", "alpha"}, "Project: alpha, gamma"},
        {{"alpha", "Snap", "beta", "APx", "gamma"}, "Project: alpha, Snap +3"},
        // Values no longer offered come after the offered ones, in code-point order.
        {{"zeta", "Omega", "beta"}, "Project: beta, Omega +1"},
    };
    for (const Case& c : cases) EXPECT_EQ(VelmorFilterPicker::label("Project", c.chosen, values), c.label);
}

// Plays the part of the model for two pickers that share one selection and one open name. The host
// widget is declared before the pickers, so they are destroyed first, while it still exists.
struct PickerHost {
    std::set<std::string> selection;
    std::optional<std::string> open;
    QWidget host;
    std::unique_ptr<VelmorFilterPicker> picker;
    std::unique_ptr<VelmorFilterPicker> other;

    PickerHost() {
        host.resize(400, 400);
        picker = std::make_unique<VelmorFilterPicker>("Type", bindings(), &host, &host);
        other = std::make_unique<VelmorFilterPicker>("Project", bindings(), &host, &host);
    }
    // The callbacks hold a pointer to this object, so it must stay where it is for as long as the
    // pickers live. Both setters end in sync(), which dereferences both pickers, so neither setter
    // may run before the constructor has made the second one.
    VelmorFilterPicker::Bindings bindings() {
        VelmorFilterPicker::Bindings b;
        b.selection = [this] { return selection; };
        b.setSelection = [this](const std::set<std::string>& s) {
            selection = s;
            sync();
        };
        b.open = [this] { return open; };
        b.setOpen = [this](const std::optional<std::string>& t) {
            open = t;
            sync();
        };
        return b;
    }
    // Both pickers are told of each change: opening one has to close the other, and that other has
    // no different way to learn of it here.
    void sync() {
        picker->sync();
        other->sync();
    }
};

TEST(FilterPicker, OpensOneAtATimeSearchesTicksAndCloses) {
    PickerHost h;
    h.picker->setValues({"report", "brief", "plan"});
    h.host.show();
    EXPECT_FALSE(h.picker->panel()->isVisible());
    QTest::mouseClick(h.picker.get(), Qt::LeftButton);
    // The open state is the picker's own title, which is how one optional string can say which of
    // the two is open.
    EXPECT_EQ(h.open, "Type");
    EXPECT_TRUE(h.picker->panel()->isVisible());
    EXPECT_EQ(h.picker->searchField()->placeholderText(), "Type to find a type");
    // With nothing chosen there is nothing to clear, so "All" is disabled.
    EXPECT_FALSE(h.picker->allButton()->isEnabled());
    EXPECT_EQ(tickRows(*h.picker), (std::vector<std::string>{"report", "brief", "plan"}));

    // Return ticks the one listed value and unticks it on a second press; with two listed it does nothing.
    QTest::keyClicks(h.picker->searchField(), "r");
    // "report" and "brief" both contain an r, "plan" does not. Two candidates leave Return with no
    // single value to tick.
    EXPECT_EQ(h.picker->listedNow().size(), 2u);
    QTest::keyClick(h.picker->searchField(), Qt::Key_Return);
    EXPECT_TRUE(h.selection.empty());
    // Typed after the "r" already there, which makes the search "rep" and leaves "report" alone in
    // the list.
    QTest::keyClicks(h.picker->searchField(), "ep");
    QTest::keyClick(h.picker->searchField(), Qt::Key_Return);
    EXPECT_EQ(h.selection, std::set<std::string>{"report"});
    EXPECT_EQ(h.picker->buttonText(), "Type: report");
    QTest::keyClick(h.picker->searchField(), Qt::Key_Return);
    EXPECT_TRUE(h.selection.empty());
    QTest::keyClicks(h.picker->searchField(), "x");
    EXPECT_EQ(h.picker->emptyLine(), "No type has \"repx\"");
    // The line that says nothing matches takes the height of one row, so the list area never
    // shrinks to zero.
    EXPECT_EQ(h.picker->listHeight(), 24);

    // A click on a row ticks it; "All" clears every choice, an unlisted one too.
    h.picker->searchField()->clear();
    // Set behind the pickers' backs, without setSelection, so sync() has to be called by hand.
    // "gone" is not an offered value, and ticking another one must not drop it.
    h.selection = {"gone"};
    h.sync();
    // Index 1 is "brief", the second value given to setValues().
    QTest::mouseClick(h.picker->panel()->findChildren<QPushButton*>("pickerRow").at(1), Qt::LeftButton);
    EXPECT_EQ(h.selection, (std::set<std::string>{"brief", "gone"}));
    EXPECT_EQ(h.picker->buttonText(), "Type: brief, gone");
    QTest::mouseClick(h.picker->allButton(), Qt::LeftButton);
    EXPECT_TRUE(h.selection.empty());
    EXPECT_EQ(h.picker->buttonText(), "Type: all");

    // Opening the other closes this one; reopening starts with an empty search.
    h.picker->searchField()->setText("pl");
    QTest::mouseClick(h.other.get(), Qt::LeftButton);
    // The shared name went from "Type" to "Project", and the sync that followed hid the first
    // panel.
    EXPECT_EQ(h.open, "Project");
    EXPECT_FALSE(h.picker->panel()->isVisible());
    QTest::mouseClick(h.picker.get(), Qt::LeftButton);
    EXPECT_TRUE(h.picker->searchField()->text().isEmpty());
    // Escape and the Done button each close the drop-down by resetting the open name.
    QTest::keyClick(h.picker->searchField(), Qt::Key_Escape);
    EXPECT_EQ(h.open, std::nullopt);
    QTest::mouseClick(h.picker.get(), Qt::LeftButton);
    QTest::mouseClick(h.picker->doneButton(), Qt::LeftButton);
    EXPECT_EQ(h.open, std::nullopt);
}

TEST(FilterPicker, ListAreaHeight) {
    PickerHost h;
    h.host.show();
    h.open = "Type";
    // Rows are 24 high and the area stops growing at ten of them: 10 values give 240, and so do
    // 11. No values still give 24, the room for the empty line.
    for (const auto& [n, height] : std::vector<std::pair<int, int>>{{0, 24}, {1, 24}, {10, 240}, {11, 240}}) {
        std::vector<std::string> values;
        for (int i = 0; i < n; ++i) values.push_back("v" + std::to_string(i));
        h.picker->setValues(values);
        EXPECT_EQ(h.picker->listHeight(), height) << n;
    }
    h.picker->setValues({});
    EXPECT_EQ(h.picker->emptyLine(), "No type has \"\"");
}

TEST(FlatFilesGui, FiltersCountsOpensAndKeepsChoices) {
    test::SheetFixture f;
    f.write(f.data + "/reports/r1.md", "# R1\n");
    f.write(f.repo + "/docs/brief.md", "# Brief\n");
    f.write(f.repo + "/reports/r1.md", "# R1\n");
    VelmorFilesModel files([] { return VelmorFilesModel::Repos{}; });
    // Held by pointer so that the page can be replaced later in the test while the model stays.
    auto page = std::make_unique<VelmorFilesPage>(files, *f.model, nullptr);
    page->resize(700, 500);

    std::vector<File> all{
        entry("r1", "alpha", "report", "2026-03-01"), entry("b1", "alpha", "brief", "2026-03-02"),
        entry("r2", "beta", "report", "2026-02-01"), entry("n1", std::nullopt, std::nullopt, "")};
    // The first entry is a report in the repo "app", and its partner is the brief written there
    // above. The second points back at the report but names no repo.
    all[0].pair = "docs/brief.md";
    all[0].repo = "app";
    all[0].path = "reports/r1.md";
    all[0].statusWords = "not read back";
    all[1].pair = "reports/r1.md";
    page->setFlatFiles(all);
    page->show();
    EXPECT_TRUE(page->flat());
    // The flat face stands in for the groups, so no walk runs.
    EXPECT_EQ(files.walks(), 0);
    VelmorFlatFiles& flat = *page->flatFiles();
    // Dates run downwards: b1 on 2 March, r1 on 1 March, r2 in February. n1 has no date and comes
    // last.
    EXPECT_EQ(shown(flat), (std::vector<std::string>{"b1", "r1", "r2", "n1"}));
    EXPECT_EQ(flat.countText(), "4 files, newest first");

    // Pair buttons: a report's partner is its brief; anything else's is its report.
    const auto& rows = flat.list()->rows();
    EXPECT_EQ(VelmorFlatFileList::pairLabel(rows[0].file), "its report");
    EXPECT_EQ(VelmorFlatFileList::pairLabel(rows[1].file), "its brief");
    // r2 was given no partner, so its row has no button area.
    EXPECT_TRUE(rows[2].pair.isEmpty());
    EXPECT_EQ(VelmorFlatFileList::tooltip(rows[1].file), QString::fromUtf8("app \u00B7 reports/r1.md"));
    // Nothing but a key and a path describes this entry, and its title comes out as the last part
    // of "reports/n1.md".
    EXPECT_EQ(VelmorFlatFileList::title(rows[3].file), "n1.md");

    // The Type drop-down lists over every file; ticking report narrows the list and the count.
    EXPECT_EQ(flat.typePicker()->buttonText(), "Type: all");
    QTest::mouseClick(flat.typePicker(), Qt::LeftButton);
    EXPECT_EQ(files.openFilter(), "Type");
    // "file" stands for entries without a type, here n1, so that they can be chosen too.
    EXPECT_EQ(tickRows(*flat.typePicker()), (std::vector<std::string>{"report", "brief", "file"}));
    flat.typePicker()->toggle("report");
    EXPECT_EQ(shown(flat), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(flat.countText(), "2 of 4 files");
    // The drop-down still offers all three types after the tick; otherwise a second type could not
    // be added to the first.
    EXPECT_EQ(tickRows(*flat.typePicker()).size(), 3u);
    // A press on the list closes the drop-down and keeps the choice.
    QTest::mousePress(flat.list(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(files.openFilter(), std::nullopt);
    EXPECT_FALSE(flat.typePicker()->panel()->isVisible());

    QTest::keyClicks(flat.filterBox(), "zzz");
    EXPECT_TRUE(flat.list()->showsEmptyLine());
    EXPECT_EQ(flat.countText(), "0 of 4 files");
    // Clears only the query. "report" is still ticked, so row 0 is now r1, where it was b1 at the
    // start.
    flat.filterBox()->clear();

    // The row opens its file, the pair button its partner in the same repo.
    const auto centre = [&](std::size_t i) { return QPoint(300, rows[i].y + rows[i].height / 2 - 8); };
    QTest::mouseClick(flat.list(), Qt::LeftButton, {}, centre(0));
    ASSERT_TRUE(f.model->current() && f.model->current()->doc);
    EXPECT_EQ(f.model->current()->doc->path, "reports/r1.md");
    EXPECT_EQ(f.model->current()->doc->repo, std::optional<std::string>("app"));
    EXPECT_EQ(f.model->current()->page, VelmorPage::Files);
    // A pair is a bare path. The repo comes from the row's own file, which is why "docs/brief.md"
    // opens in "app".
    QTest::mouseClick(flat.list(), Qt::LeftButton, {}, rows[0].pair.center());
    EXPECT_EQ(f.model->current()->doc->path, "docs/brief.md");
    EXPECT_EQ(f.model->current()->doc->repo, std::optional<std::string>("app"));

    // Leaving and coming back keeps the choice and the query; an emptied list brings back the groups.
    files.setQuery("r");
    // The new page is built before the assignment destroys the old one, so for a moment both exist
    // on the same model.
    page = std::make_unique<VelmorFilesPage>(files, *f.model, nullptr);
    page->setFlatFiles(all);
    EXPECT_EQ(page->flatFiles()->typePicker()->buttonText(), "Type: report");
    EXPECT_EQ(page->flatFiles()->filterBox()->text(), "r");
    page->show();
    // With no flat files the page falls back to the groups. Those need the walk that the flat face
    // did without, so the test waits for it before the model goes away.
    page->setFlatFiles({});
    EXPECT_FALSE(page->flat());
    EXPECT_EQ(page->filterBox()->text(), "r");
    VELMOR_WAIT_TRUE(files.loaded(), 5000);
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A count of one reads in the singular, wherever the list is.
TEST(FlatFilesGui, CountAgreesWithItsNumber) {
    // The arguments are files shown and files in total. Equal numbers give the "newest first"
    // wording, others "x of y", and the noun follows the total: "0 of 1 file" but "1 of 4 files".
    EXPECT_EQ(VelmorFlatFiles::count(1, 1), "1 file, newest first");
    EXPECT_EQ(VelmorFlatFiles::count(3, 3), "3 files, newest first");
    EXPECT_EQ(VelmorFlatFiles::count(0, 1), "0 of 1 file");
    EXPECT_EQ(VelmorFlatFiles::count(1, 4), "1 of 4 files");
}

}  // namespace
}  // namespace velmor
