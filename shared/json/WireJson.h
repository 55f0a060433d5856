#pragma once
// JSON that crosses a process: written with sorted keys, unescaped slashes and UTF-8 kept, and
// read with strict typed accessors. nlohmann's own get<int>() turns 1.5 into 1 and "true" into a
// failure only sometimes; these accessors refuse every value of the wrong type with a sentence.
// Include the full nlohmann header only in .cpp files that build values.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/core/Status.h"

namespace velmor::wire {

// Deeper nesting than this is refused before parsing, so hostile input cannot exhaust the stack.
constexpr std::size_t kMaxJsonDepth = 64;

// Why a text is not the JSON asked for; readers of their own say the same.
constexpr const char* kTooDeep = "The JSON text is nested too deeply.";
constexpr const char* kNotJson = "The text is not valid JSON.";
constexpr const char* kNotAnObject = "The JSON text is not an object.";

// Compact text with sorted keys; invalid UTF-8 inside strings becomes U+FFFD rather than throwing.
std::string encode(const nlohmann::json& value);

// Parses one JSON text; refuses malformed text, trailing garbage and nesting past `maxDepth`.
Result<nlohmann::json> parse(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// The same, but the value must be an object.
Result<nlohmann::json> parseObject(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// Required members: absent, null or the wrong type fails.
Result<std::string> getString(const nlohmann::json& object, std::string_view key);
Result<std::int64_t> getInt(const nlohmann::json& object, std::string_view key);
Result<double> getDouble(const nlohmann::json& object, std::string_view key);
Result<bool> getBool(const nlohmann::json& object, std::string_view key);

// Optional members: absent or null gives nullopt, a value of the wrong type fails.
Result<std::optional<std::string>> optString(const nlohmann::json& object, std::string_view key);
Result<std::optional<std::int64_t>> optInt(const nlohmann::json& object, std::string_view key);
Result<std::optional<double>> optDouble(const nlohmann::json& object, std::string_view key);
Result<std::optional<bool>> optBool(const nlohmann::json& object, std::string_view key);

// Single values, for arrays and nested reads.
Result<std::string> asString(const nlohmann::json& value, std::string_view what);
Result<std::int64_t> asInt(const nlohmann::json& value, std::string_view what);
Result<double> asDouble(const nlohmann::json& value, std::string_view what);
Result<bool> asBool(const nlohmann::json& value, std::string_view what);

}  // namespace velmor::wire
