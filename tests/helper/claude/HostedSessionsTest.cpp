// The hosted-sessions list: the helper notes each id in a private file under Velmor's state folder
// (made on a new account), and a long list keeps its newer half.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/FaultyFiles.h"
#include "velmor_helper/claude/HostedSessions.h"

namespace velmor {
namespace {

std::string hostedSessionsSlurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostedSessions, NotesIdsPrivatelyAndKeepsTheNewerHalfOfALongList) {
    test::TempFolder home;
    ::unsetenv("XDG_STATE_HOME");
    const std::string file = home.path() + "/.local/state/velmor/hosted-sessions";
    EXPECT_EQ(HostedSessions::file(home.path()), file);
    ASSERT_TRUE(HostedSessions::note(home.path(), "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"));
    ASSERT_TRUE(HostedSessions::note(home.path(), "1f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"));
    EXPECT_EQ(hostedSessionsSlurp(file),
              "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1\n1f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.path() + "/.local/state/velmor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    {
        std::ofstream out(file, std::ios::app);
        for (std::size_t written = 0; written <= HostedSessions::kTrimBytes; written += 37)
            out << "2f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1\n";
    }
    ASSERT_TRUE(HostedSessions::note(home.path(), "3f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"));
    const std::string kept = hostedSessionsSlurp(file);
    EXPECT_LT(kept.size(), HostedSessions::kTrimBytes);
    EXPECT_EQ(kept.find("0f1e2d3c"), std::string::npos);
    EXPECT_EQ(kept.size() % 37, 0u) << "whole lines only";
    EXPECT_EQ(kept.substr(kept.size() - 37), "3f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1\n");

    // XDG_STATE_HOME, when absolute, is the state folder.
    ::setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
    EXPECT_EQ(HostedSessions::file(home.path()), home.path() + "/state/velmor/hosted-sessions");
    ::unsetenv("XDG_STATE_HOME");
}

// A write that fails at any byte of the id leaves the list as it was, and the next id after it is
// a line of its own.
TEST(HostedSessions, AnIdThatCannotBeWrittenWholeLeavesTheListAsItWas) {
    test::TempFolder home;
    ::unsetenv("XDG_STATE_HOME");
    const std::string file = home.path() + "/.local/state/velmor/hosted-sessions";
    const std::string first = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
    const std::string second = "1f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
    ASSERT_TRUE(HostedSessions::note(home.path(), first));
    for (const int error : {ENOSPC, EIO}) {
        for (std::size_t room = 0; room <= second.size(); ++room) {
            std::size_t left = room;
            const FileCalls failing{.write = [&](int fd, const char* data, std::size_t size) -> ssize_t {
                                        if (left == 0) {
                                            errno = error;
                                            return -1;
                                        }
                                        const ssize_t n = ::write(fd, data, std::min(size, left));
                                        left -= static_cast<std::size_t>(n);
                                        return n;
                                    },
                                    .sync = nullptr};
            EXPECT_FALSE(HostedSessions::note(home.path(), second, failing)) << room;
            EXPECT_EQ(hostedSessionsSlurp(file), first + "\n") << room;
        }
    }
    ASSERT_TRUE(HostedSessions::note(home.path(), second));
    EXPECT_EQ(hostedSessionsSlurp(file), first + "\n" + second + "\n");
}

// The list's other calls fail too: its open, and a cut write whose cut cannot be taken back. The
// failure comes back with its cause, the ids before it stay, and the next id is a line of its own.
TEST(HostedSessions, AListThatCannotBeOpenedOrCutBackSaysWhyAndKeepsItsIds) {
    const std::string first = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
    const std::string second = "1f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
    const std::string third = "2f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
    const test::FileFault faults[] = {
        {.name = "open, disk full", .open = true},
        {.name = "open, denied", .open = true, .error = EACCES},
        {.name = "cut after 10 bytes, trim fails", .writeRoom = 10, .trim = true, .error = EIO},
    };
    for (const test::FileFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        test::TempFolder home;
        ::unsetenv("XDG_STATE_HOME");
        const std::string file = HostedSessions::file(home.path());
        ASSERT_TRUE(HostedSessions::note(home.path(), first));
        const Status failed = HostedSessions::note(home.path(), second, fault.calls());
        EXPECT_FALSE(failed);
        EXPECT_NE(failed.message().find(std::strerror(fault.error)), std::string::npos) << failed.message();
        const std::string after = hostedSessionsSlurp(file);
        EXPECT_EQ(recordLines(after), std::vector<std::string_view>{first});

        ASSERT_TRUE(HostedSessions::note(home.path(), third));
        const std::string last = hostedSessionsSlurp(file);
        const auto lines = recordLines(last);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), first);
        EXPECT_EQ(lines.back(), third);
    }
}

}  // namespace
}  // namespace velmor
