// The chat's field takes the keyboard only while Chat is the sheet's page in front: a page that
// is still fading out after the person moved on must not pull the keys back to itself.
#include <gtest/gtest.h>

#include <QApplication>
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

TEST(ChatFocus, TheFieldTakesTheKeysOnlyWhileChatIsInFront) {
    ShellFakeDesktop desktop;
    auto shell = std::make_unique<VelmorShell>(desktop.deps(), std::vector<std::string>{});
    shell->assemble();
    shell->services().notchStart();
    shell->services().notchOpenSheet();
    VelmorSheetView* view = nullptr;
    VELMOR_WAIT_TRUE((view = sheetViewShown()) != nullptr, 5000);
    shell->neighbours().deps().showPage(pageRaw(VelmorPage::Chat));
    VELMOR_WAIT_TRUE(restingPage(view->keptPage(VelmorPage::Chat)), 5000);
    QWidget* chat = view->keptPage(VelmorPage::Chat);
    auto* composer = chat->findChild<VelmorChatComposer*>();
    ASSERT_NE(composer, nullptr);
    QWidget* field = composer->field();

    shell->neighbours().deps().showPage(pageRaw(VelmorPage::Sessions));
    VELMOR_WAIT_TRUE(
        view->keptPage(VelmorPage::Sessions) && view->keptPage(VelmorPage::Sessions)->isVisible(), 5000);
    // Still on screen while it fades out, but no longer the page in front.
    ASSERT_TRUE(chat->isVisible());
    field->clearFocus();
    ASSERT_NE(field->window()->focusWidget(), field);
    composer->focusField();
    EXPECT_NE(field->window()->focusWidget(), field);

    shell->neighbours().deps().showPage(pageRaw(VelmorPage::Chat));
    VELMOR_WAIT_TRUE(restingPage(view->keptPage(VelmorPage::Chat)), 5000);
    field->clearFocus();
    composer->focusField();
    EXPECT_EQ(field->window()->focusWidget(), field);
    shell.reset();
}

}  // namespace
}  // namespace velmor
