#include "shared/work/WorkStartWire.h"

#include "shared/work/WorkJson.h"

namespace velmor {

nlohmann::json WorkStartWire::toJson() const {
    nlohmann::json out{{"closed", closed},
                       {"id", id},
                       {"life", life},
                       {"project", project},
                       {"way", std::string(WorkPlanWire::wayName(way))},
                       {"words", words}};
    if (model) out["model"] = *model;
    return out;
}

std::optional<WorkStartWire> WorkStartWire::fromJson(const nlohmann::json& value) {
    WorkStartWire out;
    auto id = workjson::text(value, "id");
    auto project = workjson::text(value, "project");
    auto words = workjson::text(value, "words");
    auto wayText = workjson::text(value, "way");
    auto life = workjson::text(value, "life");
    auto closed = workjson::texts(value, "closed");
    if (!id || !project || !words || !wayText || !life || !closed) return std::nullopt;
    auto way = WorkPlanWire::wayFrom(*wayText);
    if (!way || !workjson::optText(value, "model", out.model)) return std::nullopt;
    out.id = std::move(*id);
    out.project = std::move(*project);
    out.words = std::move(*words);
    out.way = *way;
    out.life = std::move(*life);
    out.closed = std::move(*closed);
    return out;
}

}  // namespace velmor
