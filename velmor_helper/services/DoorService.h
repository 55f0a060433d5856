#pragma once
// What the shim door and the link host need of the door service: the door tools of each hosted
// session, within the scope the application set for it. The service itself is built elsewhere;
// NoDoorService stands in until it is, and refuses plainly. Any thread.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "velmor_helper/services/DoorCall.h"

namespace velmor {

class DoorService {
public:
    virtual ~DoorService() = default;
    // Records one session's door scope (a DoorScope as JSON); true when accepted.
    virtual bool set(const nlohmann::json& scope) = 0;
    // Carries out one door tool within the session's scope. Never fails: refusals are ok false.
    virtual DoorReply call(const std::string& session, const DoorCall& call) = 0;
    // Forgets the session's scope and its use counts.
    virtual void revoke(const std::string& session) = 0;
};

// The door service of a helper built without one: every scope and call is refused.
class NoDoorService final : public DoorService {
public:
    static constexpr const char* kNotBuilt = "Velmor's door tools are not built yet.";

    bool set(const nlohmann::json&) override { return false; }
    DoorReply call(const std::string&, const DoorCall&) override {
        return {false, kNotBuilt, DoorReply::kOwnData};
    }
    void revoke(const std::string&) override {}
};

}  // namespace velmor
