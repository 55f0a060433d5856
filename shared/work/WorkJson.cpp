/*
 * Reads typed members out of JSON objects without throwing on a wrong type. The readers all look
 * up through member, which treats a missing key, a null and a value that is no object alike; the
 * opt readers take that as success, the others as nothing.
 */
#include "shared/work/WorkJson.h"

namespace velmor::workjson {

namespace {

// The pointer leads into `object` and is good only while that stays alive and unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // One wrong item refuses the whole list: ["a", 1] gives nothing, not ["a"]. An empty array
        // gives an empty list.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

bool optText(const nlohmann::json& object, std::string_view key, std::optional<std::string>& out) {
    const auto* value = member(object, key);
    // `out` is left as it was, so it must start empty for an absent member to read as absent.
    if (!value) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool optDate(const nlohmann::json& object, std::string_view key, std::optional<double>& out) {
    const auto* value = member(object, key);
    if (!value) return true;
    if (!value->is_number()) return false;
    out = value->get<double>();
    return true;
}

bool optFlag(const nlohmann::json& object, std::string_view key, std::optional<bool>& out) {
    const auto* value = member(object, key);
    if (!value) return true;
    if (!value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

std::optional<std::string> text(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// An absent flag gives nothing, which callers can tell from false.
std::optional<bool> flag(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace velmor::workjson
