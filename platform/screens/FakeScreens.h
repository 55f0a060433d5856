#pragma once
// Test double: a fixed list of screens.

#include "platform/screens/Screens.h"

namespace velmor {

class FakeScreens : public Screens {
public:
    std::vector<ScreenInfo> list() const override { return screens; }
    std::vector<ScreenInfo> screens;
};

}  // namespace velmor
