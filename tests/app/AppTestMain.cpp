// Application model tests run on a QCoreApplication with the offscreen platform, so they need no
// display and no session bus. The application log goes to a private temporary folder, never to
// the user's own log.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Velmor/core/AppLog.h"
#include "platform/places/Places.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char tmpl[] = "/tmp/velmor-app-tests-XXXXXX";
    const std::string state = ::mkdtemp(tmpl);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    int rc;
    {
        QCoreApplication app(argc, argv);
        velmor::installAppLog(velmor::AppLogWriter::inLogsFolder(velmor::Places::forCurrentUser()));
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
        velmor::installAppLog(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(state, ec);
    return rc;
}
