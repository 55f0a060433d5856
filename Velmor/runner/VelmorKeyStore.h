#pragma once
// Where API keys live: one item per provider account. Asynchronous, because keyring services
// answer over D-Bus; every callback comes once on the main thread.

#include <functional>
#include <string>

#include "Velmor/runner/VelmorKeyRead.h"

namespace velmor {

class VelmorKeyStore {
public:
    enum class SaveOutcome { Kept, Failed, NoKeyring };

    virtual ~VelmorKeyStore() = default;
    virtual void read(const std::string& account, std::function<void(VelmorKeyRead)> done) = 0;
    // Whether a keyring answers for this account, without reading the key or asking to unlock it:
    // cheap enough for a look each time a view shows.
    virtual void look(const std::string& account, std::function<void(bool answers)> done) = 0;
    // One write that replaces the old value: a failed save leaves the old key in place.
    virtual void save(const std::string& account, const std::string& key,
                      std::function<void(SaveOutcome)> done) = 0;
    // Gives whether the item is gone; removing a missing item is no error.
    virtual void remove(const std::string& account, std::function<void(bool removed)> done) = 0;
};

}  // namespace velmor
