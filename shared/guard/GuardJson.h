#pragma once
// Small strict readers shared by the guard records' JSON coding.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::guardjson {

// A required array of strings: absent, null, not an array or a non-string item gives nothing.
std::optional<std::vector<std::string>> stringList(const nlohmann::json& object, std::string_view key);

// The one member of an enumeration object whose name is among `cases`, with its value, which must
// be an object. Nothing when no member or more than one member names a case.
struct CaseMember {
    std::size_t index = 0;
    const nlohmann::json* payload = nullptr;
};
std::optional<CaseMember> caseMember(const nlohmann::json& value, const std::vector<std::string_view>& cases);

}  // namespace velmor::guardjson
