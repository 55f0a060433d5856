#include "shared/door/DoorScope.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

namespace {

std::optional<std::vector<std::string>> stringList(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

nlohmann::json DoorScope::toJson() const {
    nlohmann::json out{{"session", session},     {"life", life},     {"data", data},
                       {"engine", engine},       {"skills", skills}, {"record", record},
                       {"userWords", userWords}, {"closed", closed}};
    if (hidden) out["hidden"] = *hidden;
    return out;
}

std::optional<DoorScope> DoorScope::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    DoorScope scope;
    const std::pair<const char*, std::string*> texts[] = {
        {"session", &scope.session},    {"life", &scope.life},     {"data", &scope.data},
        {"engine", &scope.engine},      {"skills", &scope.skills}, {"record", &scope.record},
        {"userWords", &scope.userWords}};
    for (const auto& [key, field] : texts) {
        auto text = wire::getString(value, key);
        if (!text) return std::nullopt;
        *field = *text;
    }
    auto closed = value.find("closed");
    if (closed == value.end()) return std::nullopt;
    auto closedList = stringList(*closed);
    if (!closedList) return std::nullopt;
    scope.closed = std::move(*closedList);
    auto hidden = value.find("hidden");
    if (hidden != value.end() && !hidden->is_null()) {
        auto hiddenList = stringList(*hidden);
        if (!hiddenList) return std::nullopt;
        scope.hidden = std::move(*hiddenList);
    }
    return scope;
}

}  // namespace velmor
