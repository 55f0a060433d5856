#pragma once
// The identifier of a life: a set of folders that one person's AI sessions belong to. A plain
// value; compared by its text.

#include <string>

namespace velmor {

struct LifeID {
    std::string rawValue;
    bool operator==(const LifeID&) const = default;
};

}  // namespace velmor
