// velmor-pictures <folder>: writes pictures of the character's moods and forms and of the chat
// page's states into <folder>, to look at. A tool, not a test: it checks nothing a test does not.
// Each picture set is a GoogleTest case, so --gtest_filter picks some; it runs offscreen.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <string>

#include "tests/pictures/Pictures.h"
#include "tests/support/PrivateTestHome.h"

namespace velmor::test {

std::string g_folder;  // set once, before any picture

std::string picturesFolder(const std::string& part) {
    const std::string folder = g_folder + "/" + part;
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

}  // namespace velmor::test

int main(int argc, char** argv) {
    // The pages drawn read and write settings and data: never the account's own.
    const velmor::test::PrivateTestHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmor-pictures <folder> [--gtest_filter=...]\n");
        return 2;
    }
    velmor::test::g_folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toStdString();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
