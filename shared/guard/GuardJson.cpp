/*
 * Reads lists and case objects out of parsed JSON, giving nothing as soon as the shape is wrong
 * instead of a partial result.
 */
#include "shared/guard/GuardJson.h"

#include <nlohmann/json.hpp>

namespace velmor::guardjson {

std::optional<std::vector<std::string>> stringList(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(it->size());
    for (const auto& item : *it) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Keys outside `cases` are skipped, so {"x":1,"ask":{}} still finds "ask", while two known keys
// give nothing.
std::optional<CaseMember> caseMember(const nlohmann::json& value,
                                     const std::vector<std::string_view>& cases) {
    if (!value.is_object()) return std::nullopt;
    std::optional<CaseMember> found;
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (it.key() != cases[i]) continue;
            if (found) return std::nullopt;
            // The payload points into `value`, so the result may be used only while that object
            // lives unchanged.
            found = CaseMember{i, &it.value()};
        }
    }
    if (!found || !found->payload->is_object()) return std::nullopt;
    return found;
}

}  // namespace velmor::guardjson
