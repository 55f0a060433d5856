#pragma once
// Test double: keeps the last input and shown regions asked for; compositing is what `composited`
// says, and a test calls `compositingChanged` as a manager coming or going.

#include <QRegion>
#include <functional>
#include <optional>

#include "platform/panelhints/PanelHints.h"

namespace velmor {

class FakePanelHints : public PanelHints {
public:
    void setInputRegion(QWindow*, const QRegion& region) override {
        input = region;
        ++inputCalls;
    }
    void setShownRegion(QWindow*, const std::optional<QRegion>& region) override {
        shown = region;
        ++shownCalls;
    }
    void setOnAllDesktops(QWindow*) override { ++allDesktops; }
    bool compositing() override { return composited; }
    void watchCompositing(std::function<void(bool)> changed) override {
        compositingChanged = std::move(changed);
    }
    bool otherFullScreenOn(const QRect&) override { return fullScreen; }
    void watchActiveWindow(std::function<void()> changed) override { activeChanged = std::move(changed); }

    QRegion input;
    std::optional<QRegion> shown;
    int shownCalls = 0;
    bool composited = true;
    std::function<void(bool)> compositingChanged;
    int inputCalls = 0;
    int allDesktops = 0;
    bool fullScreen = false;
    std::function<void()> activeChanged;
};

}  // namespace velmor
