#pragma once
// The moments the stage plays: each one a fixed form for a fixed number of seconds at an urgency
// (0 most urgent). Raw values are the case names as the stage's log lines print them.

#include <array>
#include <optional>
#include <string_view>

#include "Velmor/character/VelmorForm.h"

namespace velmor {

enum class VelmorMoment { NeedsAction, Meeting, Deadline, Letter, Failed, Water, Rest, WindDown };

struct VelmorMomentBeat {
    std::string_view raw;
    VelmorForm form;
    double seconds;
    int urgency;
};

inline constexpr std::array<VelmorMoment, 8> kAllMoments = {
    VelmorMoment::NeedsAction, VelmorMoment::Meeting, VelmorMoment::Deadline, VelmorMoment::Letter,
    VelmorMoment::Failed,      VelmorMoment::Water,   VelmorMoment::Rest,     VelmorMoment::WindDown};

constexpr VelmorMomentBeat beatOf(VelmorMoment moment) {
    switch (moment) {
        case VelmorMoment::NeedsAction:
            return {"needsAction", VelmorForm::Alert, 6.0, 0};
        case VelmorMoment::Meeting:
            return {"meeting", VelmorForm::Hourglass, 8.2, 1};
        case VelmorMoment::Deadline:
            return {"deadline", VelmorForm::Flame, 6.0, 1};
        case VelmorMoment::Letter:
            return {"letter", VelmorForm::Letter, 4.6, 2};
        case VelmorMoment::Failed:
            return {"failed", VelmorForm::Steam, 5.0, 2};
        case VelmorMoment::Water:
            return {"water", VelmorForm::Water, 6.0, 3};
        case VelmorMoment::Rest:
            return {"rest", VelmorForm::Cloud, 6.0, 3};
        case VelmorMoment::WindDown:
            return {"windDown", VelmorForm::Wax, 6.0, 3};
    }
    return {"rest", VelmorForm::Cloud, 6.0, 3};
}

constexpr std::string_view rawValue(VelmorMoment moment) {
    return beatOf(moment).raw;
}

// The moment of a care break by its kind; the match is exact, letter case included.
constexpr std::optional<VelmorMoment> momentForCare(std::string_view kind) {
    if (kind == "water") return VelmorMoment::Water;
    if (kind == "break" || kind == "eyes" || kind == "stand" || kind == "walk") return VelmorMoment::Rest;
    if (kind == "wind-down") return VelmorMoment::WindDown;
    return std::nullopt;
}

}  // namespace velmor
