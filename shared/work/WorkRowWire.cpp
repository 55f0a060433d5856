#include "shared/work/WorkRowWire.h"

#include "shared/work/WorkJson.h"

namespace velmor {

nlohmann::json WorkRowWire::toJson() const {
    nlohmann::json out{{"canDrive", canDrive},
                       {"canReopen", canReopen},
                       {"copy", copy},
                       {"folder", folder},
                       {"id", id},
                       {"project", project},
                       {"quiet", quiet},
                       {"state", workStateName(state)},
                       {"title", title}};
    if (startedAt) out["startedAt"] = *startedAt;
    if (lastOutputAt) out["lastOutputAt"] = *lastOutputAt;
    if (report) out["report"] = *report;
    if (why) out["why"] = *why;
    return out;
}

std::optional<WorkRowWire> WorkRowWire::fromJson(const nlohmann::json& value) {
    using namespace workjson;
    WorkRowWire out;
    auto id = workjson::text(value, "id");
    auto title = workjson::text(value, "title");
    auto project = workjson::text(value, "project");
    auto folder = workjson::text(value, "folder");
    auto stateText = workjson::text(value, "state");
    auto state = stateText ? workStateFromName(*stateText) : std::nullopt;
    auto copy = flag(value, "copy");
    auto quiet = flag(value, "quiet");
    auto canDrive = flag(value, "canDrive");
    auto canReopen = flag(value, "canReopen");
    if (!id || !title || !project || !folder || !state || !copy || !quiet || !canDrive || !canReopen)
        return std::nullopt;
    if (!optDate(value, "startedAt", out.startedAt) || !optDate(value, "lastOutputAt", out.lastOutputAt) ||
        !optText(value, "report", out.report) || !optText(value, "why", out.why))
        return std::nullopt;
    out.id = std::move(*id);
    out.title = std::move(*title);
    out.project = std::move(*project);
    out.folder = std::move(*folder);
    out.state = *state;
    out.copy = *copy;
    out.quiet = *quiet;
    out.canDrive = *canDrive;
    out.canReopen = *canReopen;
    return out;
}

}  // namespace velmor
