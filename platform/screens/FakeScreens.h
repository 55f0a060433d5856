#pragma once
// Test double: a fixed list of screens.

#include "platform/screens/Screens.h"

namespace velmor {

class FakeScreens : public Screens {
public:
    std::vector<ScreenInfo> list() const override { return screens; }
    // A screen as the system would report it, its id made as the real list makes it.
    static ScreenInfo screen(const std::string& name, const std::string& manufacturer,
                             const std::string& model, const std::string& serial) {
        return {model.empty() ? name : manufacturer + " " + model,
                displayIdOf(manufacturer, model, serial, name)};
    }
    std::vector<ScreenInfo> screens;
};

}  // namespace velmor
