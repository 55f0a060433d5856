#include "shared/work/WorkCheckWire.h"

#include "shared/work/WorkJson.h"

namespace velmor {

nlohmann::json WorkCheckWire::toJson() const {
    return nlohmann::json{{"closed", closed}, {"project", project}};
}

std::optional<WorkCheckWire> WorkCheckWire::fromJson(const nlohmann::json& value) {
    auto project = workjson::text(value, "project");
    auto closed = workjson::texts(value, "closed");
    if (!project || !closed) return std::nullopt;
    return WorkCheckWire{std::move(*project), std::move(*closed)};
}

}  // namespace velmor
