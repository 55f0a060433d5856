/*
 * Drives a Files page much as a person would, with typed queries and clicks, over real files
 * written into a fixture's folders. Once the page is shown and the model reports itself loaded,
 * shape() turns the list into plain strings, so content and order are compared together. A click
 * is followed through to the sheet model, whose current entry tells which document opened. A
 * second test starves the process of file descriptors during a walk, and the last one needs no
 * page, as it calls static helpers for tooltips and chip colours.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include <QLineEdit>
#include <QTest>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/filesview/VelmorFileList.h"
#include "Velmor/filesview/VelmorFilesPage.h"
#include "Velmor/ui/VelmorChip.h"
#include "Velmor/ui/VelmorInk.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Kind = VelmorFileList::Item::Kind;

// One string per item, in list order. The prefix keeps the kinds apart, and a group carries its
// count: "reports" with one file gives "group:reports:1". A row gives its path alone, so the same
// path in two repos would look alike here.
std::vector<std::string> shape(const VelmorFileList& list) {
    std::vector<std::string> out;
    for (const auto& it : list.items()) {
        switch (it.kind) {
            case Kind::Note:
                out.push_back("note:" + it.text);
                break;
            case Kind::Group:
                out.push_back("group:" + it.text + ":" + std::to_string(it.count));
                break;
            case Kind::RepoSection:
                out.push_back("repos");
                break;
            case Kind::Repo:
                out.push_back(std::string(it.open ? "open:" : "closed:") + it.text);
                break;
            case Kind::Row:
                out.push_back(it.row.ref.path);
                break;
        }
    }
    return out;
}

TEST(FilesPageGui, ListsFiltersAndOpens) {
    test::SheetFixture f;
    f.write(f.data + "/reports/0042-login.md", "## Read-back\n\nworks\n");
    f.write(f.data + "/now.md", "# Now\n");
    f.write(f.repo + "/README.md", "# App\n");
    VelmorFilesModel files([&f] { return VelmorFilesModel::Repos{{"app", f.repo}}; });
    VelmorFilesPage page(files, *f.model, nullptr);
    page.resize(700, 500);
    // Before show() the list holds only this note; the files arrive later, hence the wait below.
    EXPECT_EQ(shape(*page.list()), std::vector<std::string>{"note:Reading your files\u2026"});
    page.show();
    VELMOR_WAIT_TRUE(files.loaded(), 5000);
    // The two counted files are those under f.data; the repo's README.md is not among them.
    EXPECT_EQ(page.countText(), QString::fromUtf8("your Velmor folder \u00B7 2 files"));
    EXPECT_EQ(shape(*page.list()),
              (std::vector<std::string>{"group:reports:1", "reports/0042-login.md", "group:root files:1",
                                        "now.md", "repos", "closed:app"}));

    // A query opens the repos it matches; clearing it closes them again.
    QTest::keyClicks(page.filterBox(), "app");
    EXPECT_EQ(shape(*page.list()), (std::vector<std::string>{"repos", "open:app", "README.md"}));
    page.filterBox()->clear();
    EXPECT_EQ(shape(*page.list()).back(), "closed:app");
    QTest::keyClicks(page.filterBox(), "zzz");
    EXPECT_EQ(shape(*page.list()), std::vector<std::string>{"note:Nothing matches \u201Czzz\u201D"});
    page.filterBox()->setText("   ");
    // Spaces alone count as no query, so the six entries of the unfiltered list are back: two
    // groups, their two rows, the repos section and the closed repo.
    EXPECT_EQ(shape(*page.list()).size(), 6u);
    page.filterBox()->clear();

    // Clicking the repo header opens it; clicking a row opens the file in the sheet.
    const auto& items = page.list()->items();
    // Finds an item by row path or repo name and gives a point halfway down it, since y is its top
    // edge. With no match the point lies outside the widget, so the click opens nothing and the
    // check after it fails.
    const auto at = [&](const std::string& what) {
        for (const auto& it : items) {
            if ((it.kind == Kind::Row && it.row.ref.path == what) ||
                (it.kind == Kind::Repo && it.text == what)) {
                return QPoint(40, it.y + it.height / 2);
            }
        }
        return QPoint(-1, -1);
    };
    QTest::mouseClick(page.list(), Qt::LeftButton, {}, at("app"));
    EXPECT_EQ(shape(*page.list()).back(), "README.md");
    QTest::mouseClick(page.list(), Qt::LeftButton, {}, at("reports/0042-login.md"));
    // Fatal on failure, because the next lines dereference doc.
    ASSERT_TRUE(f.model->current() && f.model->current()->doc);
    EXPECT_EQ(f.model->current()->doc->path, "reports/0042-login.md");
    EXPECT_EQ(f.model->current()->page, VelmorPage::Files);
}

// A walk cut short for want of descriptors says so above the list, and lists what it could.
TEST(FilesPageGui, AWalkCutShortIsNamedOnThePage) {
    test::SheetFixture f;
    f.write(f.data + "/now.md", "# Now\n");
    f.write(f.data + "/reports/0042-login.md", "# Login\n");
    VelmorFilesModel files([] { return VelmorFilesModel::Repos{}; });
    VelmorFilesPage page(files, *f.model, nullptr);
    page.resize(700, 500);
    page.show();
    VELMOR_WAIT_TRUE(files.loaded(), 5000);
    EXPECT_EQ(files.unread(), 0u);
    EXPECT_EQ(shape(*page.list()).front(), "group:reports:1");

    {
        // Room for the walk's thread, the root and its listing only: the sub-folder cannot be
        // read.
        rlimit was{};
        ::getrlimit(RLIMIT_NOFILE, &was);
        // Starting at 2 counts the standard streams even if the directory cannot be opened. The
        // listing's own descriptor is among the entries, and "." and ".." convert to 0, which
        // changes nothing.
        int highest = 2;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (const dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
            ::closedir(d);
        }
        // A soft limit is one more than the highest number a new descriptor may get: with 20 the
        // highest found, a limit of 24 leaves 21, 22 and 23 above it.
        rlimit lowered = was;
        // Three above the open ones, whatever gaps lie below them.
        lowered.rlim_cur = static_cast<rlim_t>(highest + 4);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> held;
        // Takes each free number, gaps included, until open() fails, so that the three closed
        // below are the only ones the walk can use.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
        ASSERT_GE(held.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            ::close(held.back());
            held.pop_back();
        }
        // Read before refresh(), so that the wait can tell the new walk from the one that first
        // loaded the page.
        const int walks = files.walks();
        files.refresh(f.data);
        // Kept in a variable and asserted only after the clean-up: a fatal assertion here would
        // leave the test with the descriptors held and the limit still lowered.
        const bool done = QTest::qWaitFor([&] { return files.walks() > walks && !files.loading(); }, 10000);
        for (int fd : held) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &was);
        ASSERT_TRUE(done);
    }
    EXPECT_GT(files.unread(), 0u);
    const std::vector<std::string> cut = shape(*page.list());
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.front(), "note:Some files are not listed: Velmor ran short of open files while reading.");
    // now.md lies in the root, whose listing still had a descriptor, so it stays in the list
    // although the sub-folder failed.
    EXPECT_NE(std::find(cut.begin(), cut.end(), "now.md"), cut.end());
    if (const char* dir = std::getenv("VELMOR_FILES_PNG_DIR"))
        page.grab().save(QString(dir) + "/files-cut.png");
}

TEST(FilesPageGui, RowTooltipsAndChipTones) {
    // The repo name leads the path. The short status in fourth place stays out of the tooltip,
    // while the fifth value, filled in for the decision below, adds a second line.
    VelmorFileRow repoRow{{"site", "docs/reports/0042-x.md"}, "X", "", "not read back", {}, "docs/reports"};
    EXPECT_EQ(VelmorFileList::tooltip(repoRow), QString::fromUtf8("site \u00B7 docs/reports/0042-x.md"));
    VelmorFileRow decision{
        {std::nullopt, "decisions/0001-a.md"}, "A", "", "accepted", "accepted (2025-03-01)", ""};
    EXPECT_EQ(VelmorFileList::tooltip(decision), "decisions/0001-a.md\naccepted (2025-03-01)");
    EXPECT_EQ(VelmorChip::tone("read back"), VelmorInk::green());
    // These words contain "read back" yet must come out amber, so a plain search for the green
    // phrase would colour them wrongly.
    EXPECT_EQ(VelmorChip::tone("not read back"), VelmorInk::amber());
    EXPECT_EQ(VelmorChip::tone("Waiting on Rud"), VelmorInk::amber());
    EXPECT_EQ(VelmorChip::tone("In progress"), VelmorInk::faint());
}

}  // namespace
}  // namespace velmor
