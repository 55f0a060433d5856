/*
 * Keeps the latest icon, description and menu given to show() in public fields for a test to read,
 * while click() runs the stored handler, if there is one.
 */
#pragma once
// Test double: remembers what was shown.

#include <QMenu>
#include <QPointer>

#include "platform/tray/StatusItem.h"

namespace velmor {

class FakeStatusItem : public StatusItem {
public:
    bool available() const override { return true; }
    void show(const QIcon& i, const QString& d, QMenu* m) override {
        icon = i;
        description = d;
        menu = m;
        shown = true;
    }
    void hide() override { shown = false; }
    void setOnClick(std::function<void()> c) override { onClick = std::move(c); }
    void click() {
        if (onClick) onClick();
    }

    QIcon icon;
    QString description;
    // Does not own the menu, and turns null once the menu is destroyed.
    QPointer<QMenu> menu;
    bool shown = false;
    std::function<void()> onClick;
};

}  // namespace velmor
