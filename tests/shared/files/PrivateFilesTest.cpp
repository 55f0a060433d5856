#include "shared/files/PrivateFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "shared/files/WriteAll.h"
#include "tests/support/FileSizeLimit.h"

namespace fs = std::filesystem;
using namespace velmor;

namespace {

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velmor-files-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root); }
    static unsigned mode(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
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
    for (auto p : {root + "/a", root + "/a/b", dir}) EXPECT_EQ(mode(p), 0700u) << p;
    EXPECT_TRUE(checkPrivateDir(dir));
}

TEST_F(PrivateFilesTest, NarrowsAWideModeOnItsOwnFolder) {
    std::string dir = root + "/open";
    ::mkdir(dir.c_str(), 0755);
    EXPECT_FALSE(checkPrivateDir(dir));
    ASSERT_TRUE(ensurePrivateDir(root, dir));
    EXPECT_EQ(mode(dir), 0700u);
}

TEST_F(PrivateFilesTest, RefusesALinkAnywhereBelowTheAnchor) {
    fs::create_directories(root + "/real/inner");
    fs::create_directory_symlink(root + "/real", root + "/link");
    Status s = ensurePrivateDir(root, root + "/link/inner");
    EXPECT_EQ(s.code(), Status::Code::Denied);
    EXPECT_NE(s.message().find("symbolic link"), std::string::npos);
    // The final component as a link is refused too, and nothing is created behind it.
    fs::create_directory_symlink(root + "/real", root + "/last");
    EXPECT_EQ(ensurePrivateDir(root, root + "/last").code(), Status::Code::Denied);
    EXPECT_EQ(checkPrivateDir(root + "/last").code(), Status::Code::Denied);
}

TEST_F(PrivateFilesTest, AnAnchorReachedThroughALinkStillWorks) {
    fs::create_directories(root + "/home/me");
    fs::create_directory_symlink(root + "/home", root + "/homes");
    EXPECT_TRUE(ensurePrivateDir(root + "/homes/me", root + "/homes/me/.local/state/velmor"));
    EXPECT_TRUE(fs::is_directory(root + "/home/me/.local/state/velmor"));
}

TEST_F(PrivateFilesTest, RefusesAFolderOfAnotherUserAndAPathOutsideTheAnchor) {
    EXPECT_EQ(ensurePrivateDir(root + "/x", "/etc").code(), Status::Code::NotFound);
    EXPECT_EQ(ensurePrivateDir(root, "/etc").code(), Status::Code::Invalid);
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    std::string dir = root + "/theirs";
    ::mkdir(dir.c_str(), 0700);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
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
    pieces.fill = [](int fd) {
        for (const char* line : {"a\n", "b\n"})
            if (Status st = writeAll(fd, line); !st) return st;
        return Status::ok();
    };
    ASSERT_TRUE(writeFileAtomic(file, "ignored", pieces));
    EXPECT_EQ(slurp(file), "a\nb\n");

    AtomicWriteOptions failing;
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
        test::FileSizeLimit full(100);
        const Status st = writeFileAtomic(file, bigger);
        EXPECT_EQ(st.code(), Status::Code::Io) << st.toString();
    }
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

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
    EXPECT_EQ(readFileLimited(target, 0).status().code(), Status::Code::TooLarge);
    EXPECT_EQ(readFileLimited(target, 1).value(), "x");
    EXPECT_EQ(readFileLimited(root + "/none", 1).status().code(), Status::Code::NotFound);
}
