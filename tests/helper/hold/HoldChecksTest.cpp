/*
 * Runs the hold's file, ref, address and folder checks against real files, links and address
 * strings. Each test builds its own temporary folder or table and shares nothing with the others,
 * so they can run in any order. The tables pair an input with the exact result expected, and
 * nullopt stands for an input that yields no line or no host. Links get their own cases
 * throughout, because a held folder is written by a session's git and a link could lead out of it.
 */
#include "velmor_helper/hold/HoldChecks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/helper/guard/GuardTestSupport.h"

namespace velmor {
namespace {

using test::TempFolder;

TEST(HoldChecks, OneLineReadsOnlySmallPlainFiles) {
    TempFolder dir;
    struct Case {
        std::string content;
        std::optional<std::string> line;
    };
    // The first case is 4096 bytes with its newline and is read; 4097 bytes are refused even
    // though they hold no newline. An empty first line and bytes that are not UTF-8 give nothing,
    // and a carriage return stays part of the line.
    const Case cases[] = {
        {std::string(4095, 'a') + "\n", std::string(4095, 'a')},
        {std::string(4097, 'a'), std::nullopt},
        {"\nlater", std::nullopt},
        {"abc\r\nmore", std::string("abc\r")},
        {"\xff\xfe", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto path = dir.write("f" + std::to_string(n++), c.content);
        EXPECT_EQ(HoldChecks::oneLine(path), c.line) << c.content.substr(0, 10);
    }
    // f0 is the first case above, which reads well under its own name, so only the link can
    // explain the refusal.
    ASSERT_EQ(::symlink((dir / "f0").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(HoldChecks::oneLine(dir / "link"));
    EXPECT_TRUE(HoldChecks::plainDir(dir.folder("d")));
    ASSERT_EQ(::symlink((dir / "d").c_str(), (dir / "dlink").c_str()), 0);
    EXPECT_FALSE(HoldChecks::plainDir(dir / "dlink"));
}

TEST(HoldChecks, RefsKeepOnlyOrdinaryNamesAndIds) {
    TempFolder dir;
    const std::string id(40, 'a');
    dir.write("r/refs/heads/main", id + "\n");
    dir.write("r/refs/heads/team/topic", id);
    dir.write("r/refs/tags/v1", std::string(64, 'b'));
    // Each of these refs carries a valid id, so its name alone has to keep it out of the result.
    for (std::string bad : {".hidden", "-dash", "x.lock", "sp ace", "caf\xC3\xA9", "a~b", "a^b", "a:b", "a?b",
                            "a*b", "a[b", "a\\b"})
        dir.write("r/refs/heads/" + bad, id);
    // One id is a character short; the next has the full 40 but ends in an upper-case letter.
    dir.write("r/refs/heads/short", std::string(39, 'a'));
    dir.write("r/refs/heads/upper", std::string(39, 'a') + "A");
    ASSERT_EQ(::symlink((dir / "r/refs/heads/main").c_str(), (dir / "r/refs/heads/linked").c_str()), 0);
    auto found = HoldChecks::refs(dir / "r");
    std::vector<std::pair<std::string, std::string>> expected = {
        {"refs/heads/main", id}, {"refs/heads/team/topic", id}, {"refs/tags/v1", std::string(64, 'b')}};
    // The comparison covers order too: refs come back sorted by full name, heads before tags.
    EXPECT_EQ(found, expected);

    TempFolder many;
    // 70 branches and one tag make 71 refs against a cap of 64. Since refs/heads/ sorts before
    // refs/tags/, a sorted list whose last entry is a branch holds no tag.
    for (int i = 0; i < 70; ++i) many.write("r/refs/heads/b" + std::to_string(i), id);
    many.write("r/refs/tags/t", id);
    auto capped = HoldChecks::refs(many / "r");
    EXPECT_EQ(capped.size(), 64u);
    EXPECT_TRUE(std::is_sorted(capped.begin(), capped.end()));
    EXPECT_EQ(capped.back().first.rfind("refs/heads/", 0), 0u);  // tags are left out first
}

TEST(HoldChecks, OnlyNetworkAddressesOfKnownKindsAreSent) {
    struct Case {
        std::string address;
        bool allowed;
        std::optional<std::string> shown;
    };
    // The shown host is only words on a card whose address was refused; it is never sent to.
    const Case cases[] = {
        {"https://github.com/u/p.git", true, "github.com"},
        {"SSH://git@host.example/p", true, "host.example"},
        {"git://127.0.0.1/p", true, "127.0.0.1"},
        {"git+ssh://h.example/p", true, "h.example"},
        {"ssh+git://h.example/p", true, "h.example"},
        {"http://h.example/p", false, "h.example"},
        {"ftp://h.example/p", false, "h.example"},
        {"ext::sh -c evil", false, "ext"},
        {"ssh://-oProxyCommand=x/p", false, "-oProxyCommand=x"},
        {"-upload-pack=x", false, std::nullopt},
        {"file:///tmp/r", false, HoldChecks::kLocalFolder},
        {"/tmp/r", false, HoldChecks::kLocalFolder},
        {"./r", false, HoldChecks::kLocalFolder},
        {"git@github.com:u/p.git", true, "github.com"},
        {"a@b@host.example:p", true, "host.example"},
        {"host.example:", false, "host.example"},
        {"host.example://p", false, "p"},
        {"dir/x:p", false, std::nullopt},
        {"-host:p", false, "-host"},
        {"host.example:p\n", false, "host.example"},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HoldChecks::allowedURL(c.address), c.allowed) << c.address;
        EXPECT_EQ(HoldChecks::host(c.address), c.shown) << c.address;
    }
}

TEST(HoldChecks, CopiesLoseTheirLinksAndAreMeasured) {
    TempFolder dir;
    dir.write("outside", "keep");
    dir.write("copy/a", "12345");
    dir.write("copy/sub/b", "123");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "copy/out").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "copy/a").c_str(), (dir / "copy/sub/in").c_str()), 0);
    // 5 bytes in a and 3 in sub/b make 8; neither link adds the size of its target.
    EXPECT_EQ(HoldChecks::treeBytes(dir / "copy"), 8u);
    HoldChecks::dropLinks(dir / "copy");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "copy/out"));
    // exists follows links, and copy/a is still there, so false here means the link itself is
    // gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "copy/sub/in"));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside"));
    EXPECT_TRUE(std::filesystem::exists(dir / "copy/a"));

    // A sparse file past 4 GiB ends the walk without reading it.
    ASSERT_EQ(::truncate(dir.write("big/huge", "").c_str(), 5LL * 1024 * 1024 * 1024), 0);
    EXPECT_GT(HoldChecks::treeBytes(dir / "big"), HoldChecks::kMaxTreeBytes);
    // A folder that is not there measures 0 instead of failing.
    EXPECT_EQ(HoldChecks::treeBytes(dir / "missing"), 0u);
}

}  // namespace
}  // namespace velmor
