#pragma once
// Field readers shared by the chat records: a required key must be present with the right JSON
// type; an optional key may be missing or null, and reads as no value; any other type rejects the
// record. Writers leave an optional field without a value out, never null.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor::chatfields {

bool readString(const nlohmann::json& object, const char* key, std::string& out);
bool readStrings(const nlohmann::json& object, const char* key, std::vector<std::string>& out);
bool readBool(const nlohmann::json& object, const char* key, bool& out);
bool readInt(const nlohmann::json& object, const char* key, std::int64_t& out);

bool readOptString(const nlohmann::json& object, const char* key, std::optional<std::string>& out);
bool readOptStrings(const nlohmann::json& object, const char* key,
                    std::optional<std::vector<std::string>>& out);
bool readOptBool(const nlohmann::json& object, const char* key, std::optional<bool>& out);
bool readOptDouble(const nlohmann::json& object, const char* key, std::optional<double>& out);

template <typename T>
void writeOpt(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace velmor::chatfields
