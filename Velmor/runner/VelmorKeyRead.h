#pragma once
// What a keyring read gives the runner bridge: the key, or none, whether any keyring answered at
// all (a machine without one refuses the key routes rather than look elsewhere), and whether the
// keyring answered but did not open (locked, unlock refused, or another error): then a saved key
// may well be there, so it is neither "no key" nor touched.

#include <functional>
#include <optional>
#include <string>

namespace velmor {

struct VelmorKeyRead {
    std::optional<std::string> key;
    bool noKeyring = false;
    bool notOpened = false;
};

// Reads the key of one provider account and calls back once on the main thread.
using VelmorKeyReader = std::function<void(const std::string& account, std::function<void(VelmorKeyRead)>)>;

}  // namespace velmor
