#pragma once
// The identifier of a life: a set of folders that one person's AI sessions belong to. A plain
// value; compared and hashed by its text. Its JSON form is one bare JSON string holding the raw
// value.

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velmor {

struct LifeID {
    std::string rawValue;
    bool operator==(const LifeID&) const = default;
};

// The one JSON form of a life id, for every record that holds one
// (`record::field(key, &Record::member, kLifeIDCoder)`): a bare JSON string; nothing else reads.
struct LifeIDCoder {
    bool write(nlohmann::json& out, const LifeID& id) const;
    bool read(const nlohmann::json& in, LifeID& id) const;
};

inline constexpr LifeIDCoder kLifeIDCoder{};

}  // namespace velmor

template <>
struct std::hash<velmor::LifeID> {
    std::size_t operator()(const velmor::LifeID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
