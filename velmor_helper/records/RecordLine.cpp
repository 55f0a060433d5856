#include "velmor_helper/records/RecordLine.h"

#include <nlohmann/json.hpp>

namespace velmor {
namespace {

using json = nlohmann::json;

template <typename T>
void put(json& o, const char* key, const std::optional<T>& value) {
    if (value) o[key] = *value;
}

// Absent or null gives nothing; a value of the wrong type fails the line.
bool text(const json& o, const char* key, std::optional<std::string>& out) {
    auto at = o.find(key);
    if (at == o.end() || at->is_null()) return true;
    if (!at->is_string()) return false;
    out = at->get<std::string>();
    return true;
}

bool number(const json& o, const char* key, std::optional<double>& out) {
    auto at = o.find(key);
    if (at == o.end() || at->is_null()) return true;
    if (!at->is_number()) return false;
    out = at->get<double>();
    return true;
}

}  // namespace

json RecordLine::toJson() const {
    json o = json::object();
    o["at"] = at;
    o["day"] = day;
    o["month"] = month;
    o["event"] = event;
    put(o, "talk", talk);
    put(o, "life", life);
    put(o, "folder", folder);
    put(o, "kind", kind);
    put(o, "session", session);
    put(o, "how", how);
    put(o, "status", status);
    put(o, "cost_usd", costUSD);
    put(o, "session_total_usd", sessionTotalUSD);
    put(o, "stand_in", standIn);
    put(o, "replaces_usd", replacesUSD);
    put(o, "note", note);
    return o;
}

std::optional<RecordLine> RecordLine::fromJson(const json& o) {
    if (!o.is_object()) return std::nullopt;
    RecordLine line;
    std::optional<std::string> at, day, month, event;
    if (!text(o, "at", at) || !text(o, "day", day) || !text(o, "month", month) || !text(o, "event", event))
        return std::nullopt;
    if (!at || !day || !month || !event) return std::nullopt;
    line.at = *at;
    line.day = *day;
    line.month = *month;
    line.event = *event;
    if (!text(o, "talk", line.talk) || !text(o, "life", line.life) || !text(o, "folder", line.folder) ||
        !text(o, "kind", line.kind) || !text(o, "session", line.session) || !text(o, "how", line.how) ||
        !text(o, "status", line.status) || !text(o, "note", line.note) ||
        !number(o, "cost_usd", line.costUSD) || !number(o, "session_total_usd", line.sessionTotalUSD) ||
        !number(o, "replaces_usd", line.replacesUSD))
        return std::nullopt;
    if (auto standIn = o.find("stand_in"); standIn != o.end() && !standIn->is_null()) {
        if (!standIn->is_boolean()) return std::nullopt;
        line.standIn = standIn->get<bool>();
    }
    return line;
}

}  // namespace velmor
