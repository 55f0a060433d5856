/*
 * Checks how VelmorFilesModel merges refreshes that arrive while it is still walking a folder. Two
 * folders of 300 notes are refreshed in turn, and the rows left at the end show which one was
 * walked last.
 */
#include "Velmor/files/VelmorFilesModel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

TEST(VelmorFilesModel, RefreshesDuringAWalkRunOneMoreWalkOnTheLatestFolder) {
    QTemporaryDir tmp;
    const std::string base = tmp.path().toStdString();
    for (const char* folder : {"/one", "/two"}) {
        fs::create_directories(base + folder + "/reports");
        for (int i = 0; i < 300; ++i) {
            std::ofstream(base + folder + "/reports/" + std::to_string(1000 + i) + "-x.md")
                << "# " << folder << "\n";
        }
    }
    VelmorFilesModel model([] { return VelmorFilesModel::Repos{}; });
    model.refresh(std::nullopt);
    // Without a folder there is nothing to walk, so the count stays at zero.
    EXPECT_EQ(model.walks(), 0);
    model.refresh(base + "/one");
    for (int i = 0; i < 50; ++i) model.refresh(base + (i % 2 ? "/two" : "/one"));
    model.refresh(base + "/two");
    // This follows 52 refreshes with a folder, but just the first counts as a walk so far.
    EXPECT_EQ(model.walks(), 1);
    VELMOR_WAIT_TRUE(model.walks() == 2 && !model.loading(), 10000);
    EXPECT_TRUE(model.loaded());
    ASSERT_FALSE(model.velmor().empty());
    // The title comes from the "# /two" heading written above, so it proves which folder these
    // rows belong to.
    EXPECT_EQ(model.velmor()[0].rows.at(0).title, "/two");
    EXPECT_EQ(model.fileCount(), 300u);
    // Nothing was pending after the second walk.
    test::drainEvents();
    EXPECT_EQ(model.walks(), 2);
}

}  // namespace
}  // namespace velmor
