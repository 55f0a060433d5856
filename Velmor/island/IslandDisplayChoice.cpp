#include "Velmor/island/IslandDisplayChoice.h"

namespace velmor {

namespace {
constexpr std::string_view kDisplayPrefix = "display:";
}

IslandDisplayChoice IslandDisplayChoice::fromStorage(std::string_view text) {
    if (text == "menuBar") {
        return menuBar();
    }
    if (text == "followMouse") {
        return followMouse();
    }
    if (text.substr(0, kDisplayPrefix.size()) == kDisplayPrefix && text.size() > kDisplayPrefix.size()) {
        return display(std::string(text.substr(kDisplayPrefix.size())));
    }
    return notch();
}

std::string IslandDisplayChoice::storageValue() const {
    switch (m_kind) {
    case Kind::Notch: return "notch";
    case Kind::MenuBar: return "menuBar";
    case Kind::FollowMouse: return "followMouse";
    case Kind::Display: return std::string(kDisplayPrefix) + m_id;
    }
    return "notch";
}

}  // namespace velmor
