#include "shared/work/WorkItem.h"

#include "shared/work/WorkJson.h"

namespace velmor {

nlohmann::json WorkItem::toJson() const {
    nlohmann::json out{{"attempt", attempt},
                       {"id", id},
                       {"plan", plan},
                       {"project", project},
                       {"quietTold", quietTold},
                       {"session", session},
                       {"state", std::string(workStateName(state))}};
    if (copyConfig) out["copyConfig"] = *copyConfig;
    if (copyLoaded) out["copyLoaded"] = *copyLoaded;
    if (folder) out["folder"] = *folder;
    if (lastOutputAt) out["lastOutputAt"] = *lastOutputAt;
    if (report) out["report"] = *report;
    if (startedAt) out["startedAt"] = *startedAt;
    if (title) out["title"] = *title;
    if (why) out["why"] = *why;
    if (words) out["words"] = *words;
    return out;
}

std::optional<WorkItem> WorkItem::fromJson(const nlohmann::json& value) {
    using namespace workjson;
    if (!value.is_object()) return std::nullopt;
    WorkItem out;
    auto id = workjson::text(value, "id");
    auto project = workjson::text(value, "project");
    auto plan = workjson::text(value, "plan");
    auto session = workjson::text(value, "session");
    auto stateText = workjson::text(value, "state");
    auto quietTold = flag(value, "quietTold");
    auto attempt = value.find("attempt");
    if (!id || !project || !plan || !session || !stateText || !quietTold || attempt == value.end() ||
        !attempt->is_number_integer())
        return std::nullopt;
    auto state = workStateFromName(*stateText);
    if (!state) return std::nullopt;
    if (attempt->is_number_unsigned() && attempt->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    if (!optDate(value, "startedAt", out.startedAt) || !optDate(value, "lastOutputAt", out.lastOutputAt) ||
        !optText(value, "report", out.report) || !optText(value, "folder", out.folder) ||
        !optText(value, "title", out.title) || !optText(value, "words", out.words) ||
        !optText(value, "why", out.why) || !optText(value, "copyConfig", out.copyConfig) ||
        !optText(value, "copyLoaded", out.copyLoaded))
        return std::nullopt;
    out.id = std::move(*id);
    out.project = std::move(*project);
    out.plan = std::move(*plan);
    out.session = std::move(*session);
    out.state = *state;
    out.attempt = attempt->get<std::int64_t>();
    out.quietTold = *quietTold;
    return out;
}

}  // namespace velmor
