/*
 * Exercises the append-only file of replaced marks through real files in a temporary folder. Tests
 * add marks through the store or put raw lines in place with write() or a rename, then read back
 * with all() and find(). One rule underlies them: for each old path the last readable line
 * decides, and an empty replacement withdraws the mark. The other tests break the disk, the lines,
 * the file or the folder, and check that earlier marks stay or that the store refuses.
 */
#include "velmor_helper/host/ReplacedMarksFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tests/helper/HelperFakes.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/support/FaultyFiles.h"

namespace velmor {
namespace {

using test::TempFolder;
using Mark = ReplacedMarks::Mark;

// Builds a line by hand without escaping, so the paths must need none in JSON; unlike the store it
// leaves "/" as it is.
std::string line(const std::string& old, const std::string& replacement) {
    return "{\"old\":\"" + old + "\",\"new\":\"" + replacement + "\",\"at\":\"t\"}\n";
}

// dir is declared before store because members are built in that order and opening the store needs
// the folder.
struct Marks {
    Marks() : store(std::move(ReplacedMarksFile::open(dir / "chat").value())) {}
    void write(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its mode is set.
        std::ofstream(store->file(), std::ios::binary) << text;
        ::chmod(store->file().c_str(), 0600);
    }
    TempFolder dir;
    std::unique_ptr<ReplacedMarksFile> store;
};

TEST(ReplacedMarksFile, LaterMarksReplaceAndWithdrawEarlierOnes) {
    Marks m;
    EXPECT_TRUE(m.store->all().empty());
    ASSERT_TRUE(m.store->add({"/n/a.md", "/n/b.md", "1"}));
    struct stat status {};
    ASSERT_EQ(::stat(m.store->file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::slurp(m.store->file()),
              "{\"old\":\"\\/n\\/a.md\",\"new\":\"\\/n\\/b.md\",\"at\":\"1\"}\n");

    ASSERT_TRUE(m.store->add({"/n/a.md", "/n/c.md", "2"}));
    ASSERT_TRUE(m.store->add({"/n/x.md", "/n/y.md", "3"}));
    auto marks = m.store->all();
    // Three lines but two old paths: the second line for a.md took the place of the first.
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks["/n/a.md"], (Mark{"/n/a.md", "/n/c.md", "2"}));

    ASSERT_TRUE(m.store->add({"/n/a.md", "", "4"}));
    EXPECT_EQ(m.store->all().count("/n/a.md"), 0u);
    ASSERT_TRUE(m.store->add({"/n/a.md", "/n/d.md", "5"}));
    EXPECT_EQ(m.store->all()["/n/a.md"].replacement, "/n/d.md");
}

// A mark fails at each call of its append and at every byte of its line: the failure comes back,
// the marks in force stay, and with the disk back the next mark counts.
TEST(ReplacedMarksFile, AMarkThatCannotBeWrittenLeavesTheMarksAsTheyWere) {
    // The line is 43 bytes as line() builds it; four slashes, each with a backslash, make it 47.
    // The "at" value is one character long in both.
    const std::size_t lineBytes = line("/n/a.md", "/n/c.md").size() + 4;  // the store escapes "/"
    std::vector<test::FileFault> faults = test::FileFault::writesCut(lineBytes);
    faults.push_back({.name = "open", .open = true});
    // Twelve bytes are let through and the trim fails too, so the next good append has to cope
    // with a broken piece before it.
    faults.push_back({.name = "cut, trim fails", .writeRoom = 12, .trim = true, .error = EIO});
    for (const test::FileFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        TempFolder dir;
        // Two stores share the folder: this one meets the fault on add(), the other writes and
        // reads with working calls.
        auto store = ReplacedMarksFile::open(dir / "chat", fault.calls());
        ASSERT_TRUE(store);
        auto failing = std::move(store.value());
        auto good = std::move(ReplacedMarksFile::open(dir / "chat").value());
        ASSERT_TRUE(good->add({"/n/a.md", "/n/b.md", "1"}));

        const Status failed = failing->add({"/n/a.md", "/n/c.md", "2"});
        EXPECT_FALSE(failed);
        EXPECT_NE(failed.message().find("the replaced marks could not be written"), std::string::npos);
        EXPECT_EQ(good->all(), (std::map<std::string, Mark>{{"/n/a.md", {"/n/a.md", "/n/b.md", "1"}}}));

        ASSERT_TRUE(good->add({"/n/x.md", "/n/y.md", "3"}));
        auto marks = good->all();
        EXPECT_EQ(marks["/n/a.md"].replacement, "/n/b.md");
        EXPECT_EQ(marks["/n/x.md"].replacement, "/n/y.md");
    }
}

// The marks read are kept between reads; an append, or another file put in its place, is seen.
TEST(ReplacedMarksFile, OneNotesMarkFollowsEveryChangeOfTheFile) {
    Marks m;
    EXPECT_FALSE(m.store->find("/n/a.md"));
    ASSERT_TRUE(m.store->add({"/n/a.md", "/n/b.md", "1"}));
    EXPECT_EQ(m.store->find("/n/a.md"), (Mark{"/n/a.md", "/n/b.md", "1"}));
    ASSERT_TRUE(m.store->add({"/n/a.md", "/n/c.md", "2"}));
    EXPECT_EQ(m.store->find("/n/a.md")->replacement, "/n/c.md");
    ASSERT_TRUE(m.store->add({"/n/a.md", "", "3"}));
    EXPECT_FALSE(m.store->find("/n/a.md"));

    // Another file of the same length in its place.
    const std::string other = m.store->file() + ".new";
    {
        std::ofstream out(other, std::ios::binary);
        out << line("/n/q.md", "/n/r.md");
    }
    ::chmod(other.c_str(), 0600);
    // rename puts a different file under the old name, so marks kept from the earlier one must be
    // dropped although nothing was appended.
    ASSERT_EQ(::rename(other.c_str(), m.store->file().c_str()), 0);
    EXPECT_FALSE(m.store->find("/n/a.md"));
    EXPECT_EQ(m.store->find("/n/q.md")->replacement, "/n/r.md");
    EXPECT_EQ(m.store->all().size(), 1u);
}

TEST(ReplacedMarksFile, DamagedLinesArePassedOverAndOnlyTheLastTenThousandCount) {
    Marks m;
    // Between the two good lines stand broken JSON, an object without a replacement, an array and
    // an empty line; none hides the good line after it.
    m.write(line("/a", "/b") + "{broken\n" + "{\"old\":\"/c\"}\n" + "[1]\n\n" + line("/c", "/d"));
    auto marks = m.store->all();
    EXPECT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks["/c"].replacement, "/d");

    std::string many = line("/first", "/gone");
    // Makes 10001 lines in all, so /first is one too far back. There are ten distinct keys here,
    // which shows that lines are counted and not notes.
    for (int i = 0; i < 10000; ++i) many += line("/k" + std::to_string(i % 10), "/v");
    m.write(many);
    EXPECT_EQ(m.store->all().count("/first"), 0u);
}

// The file only grows: once it passes the read bound, the newest marks must still count.
TEST(ReplacedMarksFile, AFileBeyondTheBoundStillHonoursItsNewestMarks) {
    Marks m;
    std::string text = line("/old", "/first");
    std::string filler = line("/pad", "/pad");
    while (text.size() < ReplacedMarksFile::kReadLimit + 100) text += filler;
    // The line that the bound cuts through names a mark of its own; only its tail is read.
    text += line("/old", "/newest") + line("/later", "/x");
    m.write(text);
    auto marks = m.store->all();
    EXPECT_EQ(marks["/old"].replacement, "/newest");
    EXPECT_EQ(marks.count("/later"), 1u);
}

TEST(ReplacedMarksFile, UnsafeFilesAreRefusedAndReadAsNoMarks) {
    Marks m;
    TempFolder other;
    auto target = other.write("elsewhere", line("/a", "/b"));

    ASSERT_EQ(::symlink(target.c_str(), m.store->file().c_str()), 0);
    auto linked = m.store->add({"/a", "/c", "t"});
    ASSERT_FALSE(linked);
    // ELOOP is what opening a symbolic link without following it gives.
    EXPECT_EQ(linked, Status::fromErrno(ELOOP, "the replaced marks could not be written"));
    EXPECT_TRUE(m.store->all().empty());
    ::unlink(m.store->file().c_str());

    // A second hard link opens like a regular file, so no system error arises and the store's own
    // check has to refuse it.
    ASSERT_EQ(::link(target.c_str(), m.store->file().c_str()), 0);
    auto twice = m.store->add({"/a", "/c", "t"});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice, Status::denied("the replaced marks are not a plain private file"));
    EXPECT_TRUE(m.store->all().empty());
    EXPECT_EQ(testing::slurp(target), line("/a", "/b"));
}

TEST(ReplacedMarksFile, OpenRefusesAFolderThatIsNotPrivate) {
    TempFolder dir;
    auto real = dir.folder("real");
    ASSERT_EQ(::symlink(real.c_str(), (dir / "link").c_str()), 0);
    auto linked = ReplacedMarksFile::open(dir / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.status(), Status::denied("the chat folder is not the helper's own"));
    // One missing folder is made, but not its parents.
    auto missingParent = ReplacedMarksFile::open(dir / "no/such");
    ASSERT_FALSE(missingParent);
    EXPECT_EQ(missingParent.status(), Status::fromErrno(ENOENT, "the chat folder could not be made"));
    auto made = ReplacedMarksFile::open(dir / "chat");
    ASSERT_TRUE(made);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "chat").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace velmor
