/*
 * Reads single typed fields out of a JSON object and tells by the returned bool whether the field
 * was acceptable. All readers look the key up through member(), and both list readers share
 * stringList(). A required reader that fails leaves its output as it was, while an optional reader
 * clears its output first, so an old value never survives there.
 */
#include "shared/chat/ChatFields.h"

namespace velmor::chatfields {

namespace {

// The member, or null when the key is missing (which optional readers treat alike).
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    // On a value that is not an object, find gives end(), so an array reads like an object without
    // the key. The pointer returned leads into the object and lasts only as long as that member
    // does.
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool stringList(const nlohmann::json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    // Filled apart from the output, so that a bad item halfway, as in ["a", 1], leaves the
    // caller's list unchanged.
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) return false;
        list.push_back(item.get<std::string>());
    }
    out = std::move(list);
    return true;
}

}  // namespace

bool readString(const nlohmann::json& object, const char* key, std::string& out) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool readStrings(const nlohmann::json& object, const char* key, std::vector<std::string>& out) {
    const auto* value = member(object, key);
    return value && stringList(*value, out);
}

bool readBool(const nlohmann::json& object, const char* key, bool& out) {
    const auto* value = member(object, key);
    if (!value || !value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

bool readInt(const nlohmann::json& object, const char* key, std::int64_t& out) {
    const auto* value = member(object, key);
    // Floating-point numbers are refused even when whole: 3 reads, 3.0 does not.
    if (!value || !value->is_number_integer()) return false;
    // A number past the signed range parses as unsigned; it is no 64-bit signed integer.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    out = value->get<std::int64_t>();
    return true;
}

// An empty output alone does not tell absent from wrong: true with no value means missing or null,
// false means another type. The caller has to test the result.
bool readOptString(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    const auto* value = member(object, key);
    out.reset();
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool readOptStrings(const nlohmann::json& object, const char* key,
                    std::optional<std::vector<std::string>>& out) {
    const auto* value = member(object, key);
    out.reset();
    if (!value || value->is_null()) return true;
    std::vector<std::string> list;
    if (!stringList(*value, list)) return false;
    out = std::move(list);
    return true;
}

bool readOptBool(const nlohmann::json& object, const char* key, std::optional<bool>& out) {
    const auto* value = member(object, key);
    out.reset();
    if (!value || value->is_null()) return true;
    if (!value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

bool readOptDouble(const nlohmann::json& object, const char* key, std::optional<double>& out) {
    const auto* value = member(object, key);
    out.reset();
    if (!value || value->is_null()) return true;
    // Integers pass too, so 2 reads as 2.0; beyond 2^53 a whole number may be rounded.
    if (!value->is_number()) return false;
    out = value->get<double>();
    return true;
}

}  // namespace velmor::chatfields
