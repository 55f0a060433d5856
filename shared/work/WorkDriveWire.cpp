#include "shared/work/WorkDriveWire.h"

#include "shared/work/WorkJson.h"

namespace velmor {

nlohmann::json WorkDriveWire::toJson() const {
    return nlohmann::json{{"arguments", arguments}};
}

std::optional<WorkDriveWire> WorkDriveWire::fromJson(const nlohmann::json& value) {
    auto arguments = workjson::texts(value, "arguments");
    if (!arguments) return std::nullopt;
    return WorkDriveWire{std::move(*arguments)};
}

}  // namespace velmor
