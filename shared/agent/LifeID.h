#pragma once
// The identifier of a life: a set of folders that one person's AI sessions belong to. A plain
// value; compared and hashed by its text. Its JSON form is one bare JSON string holding the raw
// value.

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "shared/core/Status.h"

namespace velmor {

struct LifeID {
    std::string rawValue;
    bool operator==(const LifeID&) const = default;

    nlohmann::json toJson() const;
    // Only a JSON string decodes; every other value fails.
    static Result<LifeID> fromJson(const nlohmann::json& value);
};

// For embedding in nlohmann records; from_json throws nlohmann's type_error on a non-string.
void to_json(nlohmann::json& out, const LifeID& id);
void from_json(const nlohmann::json& in, LifeID& id);

}  // namespace velmor

template <>
struct std::hash<velmor::LifeID> {
    std::size_t operator()(const velmor::LifeID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
