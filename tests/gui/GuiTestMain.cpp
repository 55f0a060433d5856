// Widget tests run on an offscreen QApplication: no display, same painting and layout code. The
// application log goes to a private temporary folder so tests can read the lines they cause. Every
// label any test shows is held to plain text (PlainLabelWatch).
#include <stdlib.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Velmor/core/AppLog.h"
#include "platform/places/Places.h"
#include "tests/gui/PlainLabelWatch.h"
#include "tests/support/PrivateTestHome.h"

int main(int argc, char** argv) {
    // As the application's main does: a runner that exited fails a write with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Run by hand, the tests would otherwise live in the account's own home.
    const velmor::test::PrivateTestHome home;
    char tmpl[] = "/tmp/velmor-gui-tests-XXXXXX";
    const std::string state = ::mkdtemp(tmpl);
    // A laptop's 1280 x 800 screen rather than the platform's 800 x 600, on which the island's
    // panel would not keep its usual size; tests of smaller screens size the panel themselves.
    const std::string screens = state + "/screens.json";
    std::ofstream(screens)
        << R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 1280, "height": 800}]})";
    // A test that needs a real X server runs this program again on one (PointerMonitorUnderXvfbTest).
    const char* onX = ::getenv("VELMOR_GUI_TEST_ON_X");
    ::setenv("QT_QPA_PLATFORM", onX && *onX ? "xcb" : ("offscreen:configfile=" + screens).c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    int rc;
    {
        QApplication app(argc, argv);
        velmor::test::PlainLabelWatch labels;
        app.installEventFilter(&labels);
        velmor::installAppLog(velmor::AppLogWriter::inLogsFolder(velmor::Places::forCurrentUser()));
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
        velmor::installAppLog(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(state, ec);
    return rc;
}
