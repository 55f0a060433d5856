/*
 * Converts a display choice to its stored text and back, with Notch as the answer to any text it
 * does not know.
 */
#include "Velmor/island/IslandDisplayChoice.h"

namespace velmor {

IslandDisplayChoice IslandDisplayChoice::fromStorage(std::string_view text) {
    constexpr std::string_view kDisplay = "display:";
    if (text == "menuBar") return {Kind::MenuBar, {}};
    if (text == "followMouse") return {Kind::FollowMouse, {}};
    // The strict comparison demands an id: "display:" has 8 characters and gives Notch, while
    // "display:7" has 9 and gives the id "7".
    if (text.size() > kDisplay.size() && text.substr(0, kDisplay.size()) == kDisplay) {
        return {Kind::Display, std::string(text.substr(kDisplay.size()))};
    }
    return {Kind::Notch, {}};
}

std::string IslandDisplayChoice::storageValue() const {
    switch (kind) {
        case Kind::Notch:
            return "notch";
        case Kind::MenuBar:
            return "menuBar";
        case Kind::FollowMouse:
            return "followMouse";
        case Kind::Display:
            return "display:" + displayId;
    }
    return "notch";
}

}  // namespace velmor
