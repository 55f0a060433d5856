/*
 * Builds a small tool button whose popup menu is refilled from the agent, the composer state and
 * the work callbacks whenever it is about to show. Choosing an item calls back into the agent, the
 * thread or the work callbacks. The three models are held by reference, so they must outlive the
 * button.
 */
#include "Velmor/chatview/VelmorChatMore.h"

#include <QMenu>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorChatLines.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

VelmorChatMore::VelmorChatMore(VelmorAgentChat& agent, ChatComposerState& state, VelmorThread& thread,
                               Work work, QWidget* parent)
    : QToolButton(parent), m_agent(agent), m_state(state), m_thread(thread), m_work(std::move(work)) {
    setFixedSize(22, 24);
    setIcon(QIcon(VelmorSymbols::pixmap(QStringLiteral("plus"), 14, VelmorInk::soft(), 2.0)));
    setIconSize(QSize(14, 14));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setPopupMode(QToolButton::InstantPopup);
    setToolTip(QStringLiteral("Work in a folder, or start work in the background"));
    setAccessibleName(QStringLiteral("More: work in a folder, or start work in the background"));
    setStyleSheet(
        QStringLiteral("QToolButton{border:none;background:transparent;}"
                       "QToolButton::menu-indicator{image:none;width:0;}"));
    auto* menu = new QMenu(this);
    setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, &VelmorChatMore::fill);
    // Gives the menu its items before it is first opened.
    fill();
}

void VelmorChatMore::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    // The work list is read once when the plus first shows.
    if (!m_refreshed && m_work.refresh) {
        // Set before the call, so a show event caused by the refresh cannot start a second one.
        m_refreshed = true;
        m_work.refresh();
    }
}

void VelmorChatMore::fill() {
    using A = VelmorChatLines::Action;
    QMenu* m = menu();
    // Clearing deletes the actions the menu owns, and their connections go with them, so refills
    // don't pile up handlers.
    m->clear();
    // Without a composing callback this reads as false.
    const bool composing = m_work.composing && m_work.composing();
    for (const auto& item : VelmorChatLines::moreMenu(m_agent, m_state.running(), composing)) {
        if (item.dividerBefore) m->addSeparator();
        QAction* a = m->addAction(QString::fromStdString(item.title));
        bool enabled = item.enabled;
        // Stays empty when nothing can be run, and then no handler is connected.
        std::function<void()> act;
        switch (item.action) {
            case A::PickFolder:
                act = [this] { m_agent.pickFolder(); };
                break;
            case A::TalkOnly:
                act = [this] { m_agent.talkOnly(); };
                break;
            case A::StartWork:
                act = m_work.open;
                // Without background work here the item says so by being dimmed.
                enabled = enabled && static_cast<bool>(act);
                break;
            case A::ShowOlder:
                act = [this] { m_thread.showOlder(); };
                break;
        }
        a->setEnabled(enabled);
        // The handler keeps its own copy of act, since the local one ends with this pass of the
        // loop.
        if (act) connect(a, &QAction::triggered, this, [act] { act(); });
    }
}

}  // namespace velmor
