#pragma once
// The status item: an icon in the desktop's tray with the application's menu. When the desktop
// has no tray, available() is false and the island's menu carries the same items.

#include <functional>
#include <memory>

#include <QIcon>
#include <QString>

class QMenu;

namespace velmor {

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual bool available() const = 0;
    // Puts the item up (or updates it); the menu stays owned by the caller.
    virtual void show(const QIcon& icon, const QString& description, QMenu* menu) = 0;
    virtual void hide() = 0;
    // A plain (left) click on the item; the menu stays on the other button.
    virtual void setOnClick(std::function<void()> onClick) = 0;
};

std::unique_ptr<StatusItem> makeStatusItem();

}  // namespace velmor
