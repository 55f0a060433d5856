#include "velmor_helper/door/DoorAct.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json DoorAct::toJson() const {
    nlohmann::json out{{"kind", std::string(rawValue(kind))}, {"text", text}};
    if (when) out["when"] = *when;
    if (replaces) out["replaces"] = *replaces;
    if (reports) out["reports"] = *reports;
    return out;
}

std::optional<DoorAct> DoorAct::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto kindText = wire::getString(value, "kind");
    auto text = wire::getString(value, "text");
    auto when = wire::optString(value, "when");
    auto replaces = wire::optString(value, "replaces");
    auto reports = wire::optString(value, "reports");
    if (!kindText || !text || !when || !replaces || !reports) return std::nullopt;
    auto kind = actKindFromRaw(*kindText);
    if (!kind) return std::nullopt;
    return DoorAct{*kind, *text, *when, *replaces, *reports};
}

}  // namespace velmor
