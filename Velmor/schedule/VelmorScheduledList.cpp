#include "Velmor/schedule/VelmorScheduledList.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

namespace {

using json = nlohmann::json;

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool text(const json& object, const char* key, std::optional<std::string>& out) {
    const json* value = member(object, key);
    if (!value) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool integer(const json& object, const char* key, std::optional<std::int64_t>& out) {
    const json* value = member(object, key);
    if (!value) return true;
    auto number = wire::asInt(*value, key);
    if (!number) return false;
    out = *number;
    return true;
}

bool flag(const json& object, const char* key, std::optional<bool>& out) {
    const json* value = member(object, key);
    if (!value) return true;
    if (!value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

std::optional<VelmorScheduledJob> jobFrom(const json& object) {
    if (!object.is_object()) return std::nullopt;
    VelmorScheduledJob job;
    std::optional<std::string> name, description, when, runs;
    if (!text(object, "name", name) || !text(object, "description", description) ||
        !text(object, "when", when) || !text(object, "runs", runs) || !name || !description || !when || !runs)
        return std::nullopt;
    job.name = *name;
    job.description = *description;
    job.when = *when;
    job.runs = *runs;
    bool ok = flag(object, "on", job.on) && text(object, "source", job.source) &&
              text(object, "uses_model", job.usesModel) && text(object, "last_run", job.lastRun) &&
              integer(object, "exit", job.exit) && integer(object, "seconds", job.seconds) &&
              text(object, "note", job.note) && integer(object, "interval", job.interval) &&
              text(object, "at", job.at) && flag(object, "done", job.done) &&
              text(object, "text", job.text) && text(object, "title", job.title) &&
              text(object, "then", job.then);
    if (!ok) return std::nullopt;
    if (const json* cost = member(object, "cost_usd")) {
        if (!cost->is_number()) return std::nullopt;
        job.costUsd = cost->get<double>();
    }
    if (const json* calendar = member(object, "calendar")) {
        if (!calendar->is_array()) return std::nullopt;
        std::vector<VelmorScheduledJob::CalendarEntry> entries;
        for (const auto& entry : *calendar) {
            if (!entry.is_object()) return std::nullopt;
            VelmorScheduledJob::CalendarEntry map;
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                auto number = wire::asInt(*it, it.key());
                if (!number) return std::nullopt;
                map[it.key()] = *number;
            }
            entries.push_back(std::move(map));
        }
        job.calendar = std::move(entries);
    }
    return job;
}

}  // namespace

std::optional<VelmorScheduledList> VelmorScheduledList::parse(const std::string& reply) {
    std::size_t brace = reply.find('{');
    if (brace == std::string::npos) return std::nullopt;
    auto object = wire::parseObject(std::string_view(reply).substr(brace));
    if (!object) return std::nullopt;
    const json* jobs = member(*object, "jobs");
    if (!jobs || !jobs->is_array()) return std::nullopt;
    VelmorScheduledList list;
    for (const auto& item : *jobs) {
        auto job = jobFrom(item);
        if (!job) return std::nullopt;
        list.jobs.push_back(std::move(*job));
    }
    return list;
}

}  // namespace velmor
