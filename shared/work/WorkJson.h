#pragma once
// Small readers the work records share: a required list of texts, and optional members that are
// either absent (missing or null) or of the right type. Every failure gives nothing.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::workjson {

// A required member that is an array of strings.
std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key);

// `out` is filled when the member is present with the right type; the answer is false when the
// member is present with another type.
bool optText(const nlohmann::json& object, std::string_view key, std::optional<std::string>& out);
bool optDate(const nlohmann::json& object, std::string_view key, std::optional<double>& out);
bool optFlag(const nlohmann::json& object, std::string_view key, std::optional<bool>& out);

// Required members of one type.
std::optional<std::string> text(const nlohmann::json& object, std::string_view key);
std::optional<bool> flag(const nlohmann::json& object, std::string_view key);

}  // namespace velmor::workjson
