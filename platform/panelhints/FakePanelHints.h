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

    QRegion input;
    int inputCalls = 0;
    int allDesktops = 0;
};

}  // namespace velmor
