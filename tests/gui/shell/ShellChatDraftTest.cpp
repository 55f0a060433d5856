// Typing in the chat touches only the composer: the island's rows and the setup lines that follow
// the chat model must not be redrawn for every key, while a change they show still reaches them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "Velmor/chatview/VelmorChatComposer.h"
#include "Velmor/chatview/VelmorChatField.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/sheetview/VelmorSheetView.h"
#include "Velmor/shell/ShellServices.h"
#include "Velmor/shell/VelmorShell.h"
#include "tests/gui/shell/ShellFakeDesktop.h"
#include "tests/gui/shell/ShellSheetPages.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using test::restingPage;
using test::sheetViewShown;

void drain() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TEST(ShellChatDraft, KeystrokesLeaveTheIslandAloneAndAShownChangeStillReachesIt) {
    ShellFakeDesktop desktop;
    auto shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    shell->assemble();
    shell->services().notchStart();
    shell->services().notchOpenSheet();
    VelmorSheetView* view = nullptr;
    VELMOR_WAIT_TRUE((view = sheetViewShown()) != nullptr, 5000);
    shell->neighbours().deps().showPage(pageRaw(VelmorPage::Chat));
    VELMOR_WAIT_TRUE(restingPage(view->keptPage(VelmorPage::Chat)), 5000);
    auto* composer = view->keptPage(VelmorPage::Chat)->findChild<VelmorChatComposer*>();
    ASSERT_NE(composer, nullptr);
    auto* field = composer->field();
    drain();

    QSignalSpy resting(&shell->neighbours(), &IslandNeighbours::restingChanged);
    const QString words = QStringLiteral("a draft typed key by key");
    QTest::keyClicks(field, words);
    QTest::keyClick(field, Qt::Key_Backspace);
    drain();
    EXPECT_EQ(field->toPlainText(), words.chopped(1));
    EXPECT_EQ(resting.count(), 0);

    // A picture pasted in is a change of the chat model, and the island follows it.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("dot.png"));
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(picture));
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(picture)});
    QApplication::clipboard()->setMimeData(data);
    field->paste();
    drain();
    EXPECT_EQ(field->toPlainText(), words.chopped(1));
    EXPECT_GT(resting.count(), 0);
    shell.reset();
}

}  // namespace
}  // namespace velmor
