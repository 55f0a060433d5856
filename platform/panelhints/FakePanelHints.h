#pragma once
// Test double: keeps the last input region asked for.

#include <QRegion>

#include "platform/panelhints/PanelHints.h"

namespace velmor {

class FakePanelHints : public PanelHints {
public:
    void setInputRegion(QWindow*, const QRegion& region) override {
        input = region;
        ++inputCalls;
    }
    void setOnAllDesktops(QWindow*) override { ++allDesktops; }
    bool otherFullScreenOn(const QRect&) override { return fullScreen; }
    void watchActiveWindow(std::function<void()> changed) override { activeChanged = std::move(changed); }

    QRegion input;
    int inputCalls = 0;
    int allDesktops = 0;
    bool fullScreen = false;
    std::function<void()> activeChanged;
};

}  // namespace velmor
