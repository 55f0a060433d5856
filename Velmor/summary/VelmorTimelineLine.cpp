/*
 * Maps each timeline kind to its stored word and back.
 */
#include "Velmor/summary/VelmorTimelineLine.h"

namespace velmor {

std::string VelmorTimelineLine::kindText(Kind kind) {
    switch (kind) {
        case Kind::Reminder:
            return "reminder";
        case Kind::Care:
            return "care";
        case Kind::Report:
            return "report";
        case Kind::Morning:
            return "morning";
    }
    return "reminder";
}

// Compares through `kindText`, so the words are spelled once; a new kind must also join this list,
// or its stored word reads back as nothing.
std::optional<VelmorTimelineLine::Kind> VelmorTimelineLine::kindOf(const std::string& text) {
    for (Kind k : {Kind::Reminder, Kind::Care, Kind::Report, Kind::Morning}) {
        if (kindText(k) == text) return k;
    }
    return std::nullopt;
}

}  // namespace velmor
