#include "Velmor/ui/VelmorPanels.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>

#include "tests/gui/GuiLog.h"

namespace velmor {
namespace {

class VelmorPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VelmorPanels::setStepAside(
            [this](bool on, const std::string& why) { steps.push_back((on ? "aside " : "back ") + why); });
        char tmpl[] = "/tmp/velmor-panels-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/a");
        std::filesystem::create_directories(dir + "/b");
    }
    void TearDown() override {
        VelmorPanels::setStepAside({});
        std::filesystem::remove_all(dir);
    }
    std::vector<std::string> steps;
    std::string dir;
};

TEST_F(VelmorPanelsTest, CancelGivesNothingLeavesNoFilterAndBringsTheIslandBack) {
    VelmorPanels::filter() = std::make_shared<PanelFilter>([](const std::string&) { return false; });
    QFileDialog dialog;
    dialog.setDirectory(QString::fromStdString(dir));
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    EXPECT_FALSE(VelmorPanels::run(dialog));
    EXPECT_EQ(VelmorPanels::filter(), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"aside panel", "back panel"}));
}

TEST_F(VelmorPanelsTest, AcceptedOpenPanelGivesItsPicksAndTheFilterChecksThemAgain) {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(QString::fromStdString(dir));
    QTimer::singleShot(0, &dialog, [&] {
        dialog.selectFile(QString::fromStdString(dir + "/a"));
        static_cast<QDialog&>(dialog).accept();
    });
    auto picks = VelmorPanels::run(dialog);
    ASSERT_TRUE(picks);
    ASSERT_EQ(picks->size(), 1u);
    EXPECT_EQ(picks->front(), dir + "/a");

    VelmorPanels::filter() =
        std::make_shared<PanelFilter>([](const std::string& p) { return p.ends_with("/b"); });
    QFileDialog filtered;
    filtered.setFileMode(QFileDialog::Directory);
    filtered.setDirectory(QString::fromStdString(dir));
    QTimer::singleShot(0, &filtered, [&] {
        filtered.selectFile(QString::fromStdString(dir + "/a"));
        static_cast<QDialog&>(filtered).accept();
    });
    picks = VelmorPanels::run(filtered);
    ASSERT_TRUE(picks);
    EXPECT_TRUE(picks->empty());
}

TEST_F(VelmorPanelsTest, ASecondPanelWhileOneIsUpIsRefused) {
    QFileDialog first;
    first.setDirectory(QString::fromStdString(dir));
    std::optional<std::vector<std::string>> second = std::vector<std::string>{"x"};
    QTimer::singleShot(0, &first, [&] {
        PanelRequest request;
        request.startDir = dir;
        second = VelmorPanels::run(request);
        first.reject();
    });
    VelmorPanels::run(first);
    EXPECT_FALSE(second);
    EXPECT_NE(test::appLogText().find("Velmor: a panel is already up; another was not opened"),
              std::string::npos);
    EXPECT_EQ(steps, (std::vector<std::string>{"aside panel", "back panel"}));
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A request that says what may be picked greys out the rest and drops a refused pick.
TEST_F(VelmorPanelsTest, ARequestsOwnFilterGreysOutWhatItRefuses) {
    PanelRequest request;
    request.startDir = dir;
    request.chooseFolders = true;
    request.allowed = [](const std::string& p) { return !p.ends_with("/b"); };
    bool greyed = false, proxied = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(VelmorPanels::current());
        ASSERT_TRUE(dialog);
        proxied = dialog->proxyModel() != nullptr;
        greyed = VelmorPanels::filter() && !VelmorPanels::filter()->allowed(dir + "/b") &&
                 VelmorPanels::filter()->allowed(dir + "/a");
        dialog->selectFile(QString::fromStdString(dir + "/b"));
        static_cast<QDialog*>(dialog)->accept();
    });
    auto picks = VelmorPanels::run(request);
    EXPECT_TRUE(proxied);
    EXPECT_TRUE(greyed);
    ASSERT_TRUE(picks);
    EXPECT_TRUE(picks->empty());
    EXPECT_EQ(VelmorPanels::filter(), nullptr);
}

}  // namespace
}  // namespace velmor
