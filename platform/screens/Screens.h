#pragma once
// The screens in the system's order, each with a name to show and a stable display id
// (manufacturer, model and serial number when the screen reports a serial, else its name).

#include <memory>
#include <string>
#include <vector>

namespace velmor {

struct ScreenInfo {
    std::string name;
    std::string displayId;  // empty when the screen reports nothing to tell it by
};

class Screens {
public:
    virtual ~Screens() = default;
    virtual std::vector<ScreenInfo> list() const = 0;
};

std::unique_ptr<Screens> makeScreens();

}  // namespace velmor
