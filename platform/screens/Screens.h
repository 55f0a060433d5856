#pragma once
// The screens in the system's order, each with a name to show and a stable display id
// (manufacturer, model and serial number when the screen reports a serial, else its name).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct ScreenInfo {
    std::string name;
    std::string displayId;  // empty when the screen reports nothing to tell it by
};

// The one display id, for the menu that stores a choice and the island that looks it up:
// manufacturer, model and serial joined by spaces when the screen reports a serial, else its name.
inline std::string displayIdOf(std::string_view manufacturer, std::string_view model, std::string_view serial,
                               std::string_view name) {
    if (serial.empty()) return std::string(name);
    std::string id = std::string(manufacturer) + " " + std::string(model) + " " + std::string(serial);
    const auto first = id.find_first_not_of(' ');
    const auto last = id.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
}

class Screens {
public:
    virtual ~Screens() = default;
    virtual std::vector<ScreenInfo> list() const = 0;
};

std::unique_ptr<Screens> makeScreens();

}  // namespace velmor
