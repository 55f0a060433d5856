#pragma once
// The row along the top of the expanded island: Home, Chat and Pages tabs, the menu tab, and on
// the right the lock that keeps the island open and, unless a card waits, the close button.

#include <QWidget>

#include "Velmor/island/IslandContext.h"

namespace velmor {

class IslandSymbolButton;
class IslandTabButton;

class IslandHeader : public QWidget {
    Q_OBJECT
public:
    explicit IslandHeader(const IslandContext& context, QWidget* parent = nullptr);

    IslandTabButton* homeTab() const { return m_home; }
    IslandTabButton* chatTab() const { return m_chat; }
    IslandTabButton* pagesTab() const { return m_pages; }
    IslandTabButton* menuTab() const { return m_menu; }
    IslandSymbolButton* lockButton() const { return m_lock; }
    IslandSymbolButton* closeButton() const { return m_close; }
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    IslandContext m_context;
    IslandTabButton* m_home = nullptr;
    IslandTabButton* m_chat = nullptr;
    IslandTabButton* m_pages = nullptr;
    IslandTabButton* m_menu = nullptr;
    IslandSymbolButton* m_lock = nullptr;
    IslandSymbolButton* m_close = nullptr;
};

}  // namespace velmor
