#pragma once
// What a keyring read gives the runner bridge: the key, or none, and whether any keyring
// answered at all (a machine without one refuses the key routes rather than look elsewhere).

#include <functional>
#include <optional>
#include <string>

namespace velmor {

struct VelmorKeyRead {
    std::optional<std::string> key;
    bool noKeyring = false;
};

// Reads the key of one provider account and calls back once on the main thread.
using VelmorKeyReader = std::function<void(const std::string& account, std::function<void(VelmorKeyRead)>)>;

}  // namespace velmor
