/*
 * Checks that the first claim on a socket path becomes primary and that a later one hands over its
 * arguments and steps back. Each test gets its own temporary directory, so claims never meet
 * outside it. The primary answers from the main thread's event loop, so the second claim runs on
 * another thread while the main one keeps that loop turning. A last test reads the desktop entry
 * for the link types it claims.
 */
#include "platform/instance/SingleInstance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "VelmorBuildPaths.h"

namespace velmor {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/velmor-instance-XXXXXX";
        dir = ::mkdtemp(tmpl);
        sock = dir + "/app.sock";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, sock;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
    auto first = makeSingleInstance();
    std::vector<std::vector<std::string>> got;
    first->setHandler([&](const std::vector<std::string>& args) { got.push_back(args); });
    ASSERT_EQ(first->claim(sock, {}), SingleInstance::Role::Primary);
    struct stat st {};
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second start runs on another thread: the first answers from its event loop.
    SingleInstance::Role role = SingleInstance::Role::Failed;
    std::thread second([&] {
        auto other = makeSingleInstance();
        role = other->claim(sock, {"velmor://settings", "/home/z/My Folder", ""});
    });
    // Turns the event loop in which the first instance answers. Joining before this would block
    // that loop while the second start waits on it.
    const bool forwarded = QTest::qWaitFor([&] { return !got.empty(); }, 30000);
    // Joined before the assertion, which returns on failure: destroying a thread still joinable
    // ends the process. The join also makes role ready to read.
    second.join();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(role, SingleInstance::Role::Forwarded);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<std::string>{"velmor://settings", "/home/z/My Folder", ""}));
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST_F(SingleInstanceTest, TakesOverALeftoverSocketButNotAForeignFile) {
    {
        // What a crash leaves: the socket file, with nobody listening.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        // Binding creates the socket file; with no listen and the descriptor closed, only the file
        // stays behind.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto fresh = makeSingleInstance();
    EXPECT_EQ(fresh->claim(sock, {}), SingleInstance::Role::Primary);
    fresh.reset();
    // The primary removed its socket when reset, so this creates an ordinary file at the path.
    std::ofstream(sock) << "not a socket";
    auto blocked = makeSingleInstance();
    EXPECT_EQ(blocked->claim(sock, {}), SingleInstance::Role::Failed);
    EXPECT_TRUE(std::filesystem::exists(sock));
}

// The desktop entry claims velmor: links only: a folder type would make Velmor the desktop's
// folder opener, and each folder opened would ask to become Velmor's folder.
TEST(VelmorDesktopEntry, ClaimsOnlyVelmorLinks) {
    std::ifstream in(std::string(VELMOR_RESOURCES_DIR) + "/velmor.desktop");
    ASSERT_TRUE(in);
    std::string line;
    std::vector<std::string> claims;
    while (std::getline(in, line)) {
        // A match at position 0 means the line starts with the key, whose 9 characters are cut off
        // below.
        if (line.rfind("MimeType=", 0) != 0) continue;
        std::stringstream types(line.substr(9));
        for (std::string type; std::getline(types, type, ';');)
            if (!type.empty()) claims.push_back(type);
    }
    EXPECT_EQ(claims, std::vector<std::string>{"x-scheme-handler/velmor"});
}

}  // namespace
}  // namespace velmor
