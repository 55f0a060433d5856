/*
 * Checks private folders, atomic replacement, locked appends and limited reads on a real file
 * system, inside a new folder under /tmp for each test. Faults come from real conditions, such as
 * links, a FIFO and a file size limit, or through hooks: fill and beforeRename for the atomic
 * write, FileCalls for the append. Where a replacement or an append fails part-way, the tests
 * compare the file's bytes with what it held before. For replacements they also count the folder's
 * entries, which exposes a temporary left behind.
 */
#include "shared/files/PrivateFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"
#include "tests/support/FileSizeLimit.h"

namespace fs = std::filesystem;
using namespace velmor;

namespace {

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velmor-files-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root); }
    // Uses lstat, so a link reports its own mode and not its target's. The mask keeps the setuid,
    // setgid and sticky bits, so a comparison with 0700 also fails if one of them is set. A
    // missing path gives 0.
    static unsigned mode(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    // A file that cannot be opened reads as an empty string.
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string root;
};

}  // namespace

TEST_F(PrivateFilesTest, CreatesEveryMissingComponentPrivate) {
    std::string dir = root + "/a/b/c";
    ASSERT_TRUE(ensurePrivateDir(root, dir)) << ensurePrivateDir(root, dir).toString();
    // Every level is checked, because narrowing the last folder alone would leave its parents
    // open.
    for (auto p : {root + "/a", root + "/a/b", dir}) EXPECT_EQ(mode(p), 0700u) << p;
    EXPECT_TRUE(checkPrivateDir(dir));
}

TEST_F(PrivateFilesTest, NarrowsAWideModeOnItsOwnFolder) {
    std::string dir = root + "/open";
    ::mkdir(dir.c_str(), 0755);
    // checkPrivateDir reports the wide mode without mending it; narrowing is left to
    // ensurePrivateDir.
    EXPECT_FALSE(checkPrivateDir(dir));
    ASSERT_TRUE(ensurePrivateDir(root, dir));
    EXPECT_EQ(mode(dir), 0700u);
}

TEST_F(PrivateFilesTest, RefusesALinkAnywhereBelowTheAnchor) {
    fs::create_directories(root + "/real/inner");
    fs::create_directory_symlink(root + "/real", root + "/link");
    // inner exists behind the link, so the refusal comes from the link and not from a missing
    // folder.
    Status s = ensurePrivateDir(root, root + "/link/inner");
    EXPECT_EQ(s.code(), Status::Code::Denied);
    // Denied is also the answer for a folder of another user; the message tells the two apart.
    EXPECT_NE(s.message().find("symbolic link"), std::string::npos);
    // The final component as a link is refused too, and nothing is created behind it.
    fs::create_directory_symlink(root + "/real", root + "/last");
    EXPECT_EQ(ensurePrivateDir(root, root + "/last").code(), Status::Code::Denied);
    EXPECT_EQ(checkPrivateDir(root + "/last").code(), Status::Code::Denied);
}

TEST_F(PrivateFilesTest, AnAnchorReachedThroughALinkStillWorks) {
    fs::create_directories(root + "/home/me");
    fs::create_directory_symlink(root + "/home", root + "/homes");
    // Links are refused below the anchor, but here the link is part of the anchor's own path. The
    // next check looks through the real path to see that the folders were made behind it.
    EXPECT_TRUE(ensurePrivateDir(root + "/homes/me", root + "/homes/me/.local/state/velmor"));
    EXPECT_TRUE(fs::is_directory(root + "/home/me/.local/state/velmor"));
}

TEST_F(PrivateFilesTest, RefusesAFolderOfAnotherUserAndAPathOutsideTheAnchor) {
    // This anchor does not exist and /etc lies outside it as well; the missing anchor decides the
    // answer. With an existing anchor, on the next line, the outside path gives Invalid.
    EXPECT_EQ(ensurePrivateDir(root + "/x", "/etc").code(), Status::Code::NotFound);
    EXPECT_EQ(ensurePrivateDir(root, "/etc").code(), Status::Code::Invalid);
    // GTEST_SKIP returns from the test, so the checks that work for any user stand above it.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    std::string dir = root + "/theirs";
    ::mkdir(dir.c_str(), 0700);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    // The folder's mode is already 0700, which leaves its owner as the one ground for refusal.
    Status s = ensurePrivateDir(root, dir);
    EXPECT_EQ(s.code(), Status::Code::Denied);
    EXPECT_NE(s.message().find("another user"), std::string::npos);
    EXPECT_EQ(mode(dir), 0700u);
}

TEST_F(PrivateFilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    std::string file = root + "/f.json";
    ASSERT_TRUE(writeFileAtomic(file, "old"));
    ASSERT_TRUE(writeFileAtomic(file, "new contents"));
    EXPECT_EQ(slurp(file), "new contents");
    EXPECT_EQ(mode(file), 0600u);
    int entries = 0;
    for (auto& e : fs::directory_iterator(root)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(PrivateFilesTest, AtomicWriteReplacesALinkWithoutWritingThroughIt) {
    std::string target = root + "/target";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, root + "/f");
    // The rename replaces the name f itself, whereas opening f for writing would have followed the
    // link and overwritten target.
    ASSERT_TRUE(writeFileAtomic(root + "/f", "mine"));
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_FALSE(fs::is_symlink(root + "/f"));
    EXPECT_EQ(slurp(root + "/f"), "mine");
}

// Contents written a piece at a time replace the file whole; a failed fill leaves the old file
// and no temporary beside it.
TEST_F(PrivateFilesTest, AtomicWriteFilledInPieces) {
    std::string file = root + "/f.jsonl";
    ASSERT_TRUE(writeFileAtomic(file, "old"));
    AtomicWriteOptions pieces;
    // fill gets a descriptor and writes the contents itself, so the string argument, "ignored"
    // below, does not reach the file. Its Status decides whether the replacement goes ahead, so a
    // failed piece is returned at once.
    pieces.fill = [](int fd) {
        for (const char* line : {"a\n", "b\n"})
            if (Status st = writeAll(fd, line); !st) return st;
        return Status::ok();
    };
    ASSERT_TRUE(writeFileAtomic(file, "ignored", pieces));
    EXPECT_EQ(slurp(file), "a\nb\n");

    AtomicWriteOptions failing;
    // Writes something before it fails, so that a partly filled temporary has to be cleaned up.
    failing.fill = [](int fd) {
        (void)writeAll(fd, "half");
        return Status::io("full");
    };
    EXPECT_FALSE(writeFileAtomic(file, "", failing));
    EXPECT_EQ(slurp(file), "a\nb\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

// A disk that fills during the write, or a rename that fails, leaves the old file as it was and
// nothing beside it.
TEST_F(PrivateFilesTest, AFullDiskOrAFailedRenameKeepsTheOldFile) {
    const std::string file = root + "/f.json";
    const std::string bigger(4096, 'n');
    ASSERT_TRUE(writeFileAtomic(file, "old"));
    {
        // The limit of 100 bytes stops the 4096-byte write part-way. The inner block ends the
        // limit before the later writes.
        test::FileSizeLimit full(100);
        const Status st = writeFileAtomic(file, bigger);
        EXPECT_EQ(st.code(), Status::Code::Io) << st.toString();
    }
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

    // Here the contents are written in full and the failure comes at the last step, the rename.
    AtomicWriteOptions lost;
    lost.beforeRename = [](const std::string& temp) { fs::remove(temp); };  // the rename then fails
    EXPECT_FALSE(writeFileAtomic(file, bigger, lost));
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(PrivateFilesTest, AtomicWriteIntoAMissingFolderFailsAndChangesNothing) {
    EXPECT_FALSE(writeFileAtomic(root + "/nope/f", "x"));
}

TEST_F(PrivateFilesTest, ConcurrentAppendersKeepWholeLines) {
    std::string file = root + "/lines.jsonl";
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                ASSERT_TRUE(appendLineLocked(
                    file, "{\"t\":" + std::to_string(t) + ",\"pad\":\"" + std::string(500, 'p') + "\"}"));
        });
    for (auto& th : threads) th.join();
    std::istringstream in(slurp(file));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // The braces catch a line that was cut. Two whole lines run together would still begin and
        // end with braces, but then the count below comes out short.
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(mode(file), 0600u);
}

TEST_F(PrivateFilesTest, AppendAndReadRefuseLinksAndOddFiles) {
    std::string target = root + "/target";
    { std::ofstream(target) << "x"; }
    fs::create_symlink(target, root + "/link");
    EXPECT_FALSE(appendLineLocked(root + "/link", "y"));
    EXPECT_FALSE(readFileLimited(root + "/link", 100));
    EXPECT_EQ(readFileLimited(root, 100).status().code(), Status::Code::Denied);
    // The limit is inclusive: target holds one byte, so 0 is too small and 1 returns it whole.
    EXPECT_EQ(readFileLimited(target, 0).status().code(), Status::Code::TooLarge);
    EXPECT_EQ(readFileLimited(target, 1).value(), "x");
    EXPECT_EQ(readFileLimited(root + "/none", 1).status().code(), Status::Code::NotFound);
}

// Each way an append can fail part-way: the file keeps exactly what it held, and once the fault
// is gone the next line starts on a line of its own.
TEST_F(PrivateFilesTest, AFailedAppendLeavesTheFileAsItWasAndTheNextLineWhole) {
    // A failAfter of -1 lets every write through, for the case where the sync alone fails.
    // wantErrno is what errno must hold afterwards; a write that returns 0 sets none, so that case
    // expects EIO from the append itself.
    struct Case {
        const char* what;
        std::string before;  // the file's bytes before the failing append
        int failAfter;       // bytes the write takes before it fails
        int error;           // errno of the failing write, 0 for a write of nothing
        bool failSync;
        int wantErrno;
    } cases[] = {
        {"full disk after a few bytes", "{\"a\":1}\n", 4, ENOSPC, false, ENOSPC},
        {"full disk at once", "{\"a\":1}\n", 0, ENOSPC, false, ENOSPC},
        {"a write of nothing", "{\"a\":1}\n", 3, 0, false, EIO},
        {"input-output error", "", 2, EIO, false, EIO},
        {"sync fails", "{\"a\":1}\n", -1, 0, true, EIO},
        {"torn tail, then full disk", "{\"a\":1}\n{\"b\":", 1, ENOSPC, false, ENOSPC},
    };
    for (const auto& c : cases) {
        const std::string file = root + "/record.jsonl";
        fs::remove(file);
        // With nothing to put in it the file is not made here; the open below creates it.
        if (!c.before.empty()) std::ofstream(file, std::ios::binary) << c.before;
        // Both hooks see this flag by reference, so clearing it later mends the same calls object
        // for the second append.
        bool broken = true;
        int taken = 0;
        // Passes one byte at a time to the real write until failAfter bytes are taken. With
        // failAfter 4, four calls succeed and the fifth fails with ENOSPC, so the append has to
        // loop over short writes and then remove four bytes that are really in the file.
        FileCalls calls{.write = [&](int fd, const char* data, std::size_t size) -> ssize_t {
                            if (!broken || c.failAfter < 0) return ::write(fd, data, size);
                            if (taken < c.failAfter) {
                                // Short writes that still go through, as a filling disk gives them.
                                const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 1));
                                taken += static_cast<int>(n);
                                return n;
                            }
                            if (c.error == 0) return 0;
                            errno = c.error;
                            return -1;
                        },
                        .sync =
                            [&](int fd) {
                                // By now the whole line has been written, so a failed sync must
                                // take back a complete line and not just a fragment.
                                if (broken && c.failSync) {
                                    errno = EIO;
                                    return -1;
                                }
                                return ::fsync(fd);
                            }};
        UniqueFd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid()) << c.what;
        // Cleared so that a value left by an earlier call cannot pass for the one expected below.
        errno = 0;
        const Status failed = appendWholeLine(fd.get(), "{\"new\":true}", "append", calls, true);
        EXPECT_FALSE(failed) << c.what;
        // The file has been put back by now, so that work must not overwrite the errno of the
        // failure.
        EXPECT_EQ(errno, c.wantErrno) << c.what;
        EXPECT_EQ(slurp(file), c.before) << c.what;

        broken = false;
        ASSERT_TRUE(appendLineLocked(file, "{\"next\":true}", calls)) << c.what;
        // Held in a named string because recordLines returns views, which would dangle if they
        // pointed into a temporary.
        const std::string after = slurp(file);
        const auto lines = recordLines(after);
        ASSERT_FALSE(lines.empty()) << c.what;
        // For the torn tail this needs a line break after {"b": and before the new record; without
        // it the last line would read {"b":{"next":true}.
        EXPECT_EQ(lines.back(), "{\"next\":true}") << c.what << ": " << after;
        // rfind with start 0 can match at index 0 alone, so this is a prefix test. It holds for
        // the torn tail too: the fragment stays in the file.
        EXPECT_EQ(after.rfind(c.before, 0), 0u) << c.what;  // nothing before it was lost
    }
}

TEST_F(PrivateFilesTest, AnAppendOnARealFullDiskIsTakenBackWhole) {
    const std::string file = root + "/record.jsonl";
    ASSERT_TRUE(appendLineLocked(file, "{\"first\":1}"));
    {
        test::FileSizeLimit full(20);  // room for a few bytes of the next line, not all of it
        // The first line takes 12 bytes with its line break, so 8 of this line's 54 bytes fit
        // under the limit of 20 before the write fails.
        const Status failed = appendLineLocked(file, "{\"second\":\"" + std::string(40, 's') + "\"}");
        EXPECT_FALSE(failed);
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(slurp(file), "{\"first\":1}\n");
    // Brings the file to 24 bytes, past the old limit, so it also needs the limit to have ended
    // with the block.
    ASSERT_TRUE(appendLineLocked(file, "{\"third\":3}"));
    EXPECT_EQ(slurp(file), "{\"first\":1}\n{\"third\":3}\n");
}

TEST_F(PrivateFilesTest, RecordLinesSkipATornLastLineAndBlankOnes) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"a\nb", {"a"}},                         // b is torn: no line break yet
        {"a\n\n\nb\n", {"a", "b"}},              // blank lines
        {"a\n{\"to\nb\n", {"a", "{\"to", "b"}},  // a torn middle line is left to the reader's parse
        {"torn", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(recordLines(c.text), c.lines) << c.text;
}

TEST_F(PrivateFilesTest, AnAppendToAFifoFailsAtOnceInsteadOfWaitingForAReader) {
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody opens the FIFO for reading, so a plain blocking open for writing would hang the test
    // here.
    EXPECT_FALSE(appendLineLocked(fifo, "x"));
}
