#include "Velmor/ui/VelmorPanels.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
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
    // A pass later than the panel's showing, once the island has stepped aside.
    QTimer::singleShot(0, &dialog, [&] { QTimer::singleShot(0, &dialog, &QDialog::reject); });
    EXPECT_FALSE(VelmorPanels::run(dialog));
    EXPECT_EQ(VelmorPanels::filter(), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));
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
        QTimer::singleShot(0, &first, [&] {
            PanelRequest request;
            request.startDir = dir;
            second = VelmorPanels::run(request);
            first.reject();
        });
    });
    VelmorPanels::run(first);
    EXPECT_FALSE(second);
    EXPECT_NE(test::appLogText().find("Velmor: a panel is already up; another was not opened"),
              std::string::npos);
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));
}

// The island is drawn above every window, so any other window of ours steps it aside while up:
// the island comes back only when the last one goes, and menus, tooltips and the windows that
// live beside the island never move it.
TEST_F(VelmorPanelsTest, EveryOtherWindowStepsTheIslandAsideWhileItIsUp) {
    QMessageBox question(QMessageBox::Question, "Install the helper", "Install it?",
                         QMessageBox::Yes | QMessageBox::Cancel);
    question.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window"}));

    QWidget tool(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    tool.show();  // a second window: the island is already aside
    QCoreApplication::processEvents();
    question.hide();
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window"}));
    tool.hide();
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));

    steps.clear();
    QMenu menu;
    menu.addAction("Quit Velmor");
    menu.popup(QPoint(10, 10));
    QWidget beside(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    beside.setProperty(VelmorPanels::kAboveTheIsland, true);
    beside.show();
    QWidget child(&beside);
    child.show();
    // Shown on its own for a moment, then placed in a window: it never stood as a window.
    QWidget placed;
    placed.show();
    placed.setParent(&beside);
    QCoreApplication::processEvents();
    menu.hide();
    beside.hide();
    EXPECT_TRUE(steps.empty());

    {
        auto* about = new QDialog;
        about->show();
        QCoreApplication::processEvents();
        delete about;  // closed by being deleted, never hidden first
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));

    steps.clear();
    VelmorPanels::setStepAside({});
    QDialog after;
    after.show();  // no switch, no watching
    QCoreApplication::processEvents();
    EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace velmor
