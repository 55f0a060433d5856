#pragma once
// What the shim door and the link host need of the door service: the door tools of each hosted
// session, within the scope the chat host set for it. Any thread.

#include <memory>
#include <string>

#include "shared/door/DoorScope.h"
#include "velmor_helper/services/DoorCall.h"

namespace velmor {

class DoorService {
public:
    virtual ~DoorService() = default;
    // Records one session's door scope; true when accepted.
    virtual bool set(const DoorScope& scope) = 0;
    // Carries out one door tool within the session's scope. Never fails: refusals are ok false.
    virtual DoorReply call(const std::string& session, const DoorCall& call) = 0;
    // Forgets the session's scope and its use counts.
    virtual void revoke(const std::string& session) = 0;
};

}  // namespace velmor
