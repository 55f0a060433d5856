#pragma once
// The application's own copy of the grant keys of config.json. The settings model answers grant
// keys from here and sets the copy before it writes the file. The folder-grants subsystem plugs
// in its copy; with none, no key is a grant key.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmor {

class GrantsAccess {
public:
    virtual ~GrantsAccess() = default;
    virtual bool isGrantKey(const std::string& key) const = 0;
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, const std::optional<nlohmann::json>& value) = 0;
};

}  // namespace velmor
