#pragma once
// The kinds of act the AI may propose in the chat. The raw values are what peers and stored
// records carry.

#include <optional>
#include <string_view>

namespace velmor {

enum class ActKind { Keep, Remind, Forget, Readback };

constexpr std::string_view rawValue(ActKind kind) {
    switch (kind) {
        case ActKind::Keep:
            return "keep";
        case ActKind::Remind:
            return "remind";
        case ActKind::Forget:
            return "forget";
        case ActKind::Readback:
            return "readback";
    }
    return "keep";
}

constexpr std::optional<ActKind> actKindFromRaw(std::string_view raw) {
    if (raw == "keep") return ActKind::Keep;
    if (raw == "remind") return ActKind::Remind;
    if (raw == "forget") return ActKind::Forget;
    if (raw == "readback") return ActKind::Readback;
    return std::nullopt;
}

}  // namespace velmor
