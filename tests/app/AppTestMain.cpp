// Application model tests run on a QCoreApplication with the offscreen platform, so they need no
// display and no session bus. The application log goes to a private temporary folder, never to
// the user's own log.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Velmor/core/AppLog.h"
#include "platform/places/Places.h"
#include "tests/support/PrivateTestHome.h"

int main(int argc, char** argv) {
    // As the application's main does: a runner that exited fails a write with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Run by hand, the tests would otherwise live in the account's own home.
    const velmor::test::PrivateTestHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A death test runs this program again and its child never comes back here to clean up, so
    // the child takes the folder its parent made.
    const char* inherited = std::getenv("VELMOR_APP_TESTS_STATE");
    std::string state;
    if (inherited && *inherited) {
        state = inherited;
    } else {
        char tmpl[] = "/tmp/velmor-app-tests-XXXXXX";
        state = ::mkdtemp(tmpl);
        ::setenv("VELMOR_APP_TESTS_STATE", state.c_str(), 1);
    }
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    int rc;
    {
        QCoreApplication app(argc, argv);
        velmor::installAppLog(velmor::AppLogWriter::inLogsFolder(velmor::Places::forCurrentUser()));
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
        velmor::installAppLog(nullptr);
    }
    if (!inherited || !*inherited) {
        std::error_code ec;
        std::filesystem::remove_all(state, ec);
    }
    return rc;
}
