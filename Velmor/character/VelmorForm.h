/*
 * Ties each form to a fixed lower-case string and reads such a string back. The parser compares
 * against rawValue, so a spelling is kept in one place.
 */
#pragma once
// The shapes the shape-morph engine can turn the drop into; `Rest` is the plain drop.

#include <optional>
#include <string_view>

namespace velmor {

// The morph engine casts these values to array indices for its stored shapes, so they should stay
// contiguous from zero.
enum class VelmorForm { Rest, Flame, Water, Cloud, Steam, Wax, Letter, Alert, Hourglass };

constexpr std::string_view rawValue(VelmorForm form) {
    switch (form) {
        case VelmorForm::Rest:
            return "rest";
        case VelmorForm::Flame:
            return "flame";
        case VelmorForm::Water:
            return "water";
        case VelmorForm::Cloud:
            return "cloud";
        case VelmorForm::Steam:
            return "steam";
        case VelmorForm::Wax:
            return "wax";
        case VelmorForm::Letter:
            return "letter";
        case VelmorForm::Alert:
            return "alert";
        case VelmorForm::Hourglass:
            return "hourglass";
    }
    return "rest";
}

// The match is exact: "Flame" gives nullopt. A new form has to join this list too, or its string
// will not parse.
constexpr std::optional<VelmorForm> formFromRaw(std::string_view raw) {
    for (VelmorForm f :
         {VelmorForm::Rest, VelmorForm::Flame, VelmorForm::Water, VelmorForm::Cloud, VelmorForm::Steam,
          VelmorForm::Wax, VelmorForm::Letter, VelmorForm::Alert, VelmorForm::Hourglass}) {
        if (rawValue(f) == raw) return f;
    }
    return std::nullopt;
}

}  // namespace velmor
