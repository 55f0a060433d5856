#pragma once
// Test double: claims as the test tells it, records the arguments it was to hand over, and hands
// a test's arguments to the handler as another start would.

#include <string>
#include <vector>

#include "platform/instance/SingleInstance.h"

namespace velmor {

class FakeSingleInstance : public SingleInstance {
public:
    Role claim(const std::string& socketPath, const std::vector<std::string>& args) override {
        claimedAt = socketPath;
        forwarded = args;
        return role;
    }
    void setHandler(Handler h) override { handler = std::move(h); }
    void deliver(const std::vector<std::string>& args) {
        if (handler) handler(args);
    }

    Role role = Role::Primary;
    std::string claimedAt;
    std::vector<std::string> forwarded;
    Handler handler;
};

}  // namespace velmor
