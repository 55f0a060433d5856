#pragma once
// What the shim door and the link host need of the guard book: the per-session guard of every
// hosted run. Implemented by the guard book; any thread.

#include <string>

#include "shared/guard/GuardRequest.h"
#include "shared/guard/GuardVerdict.h"

namespace velmor {

class ProjectStore;

class GuardBook {
public:
    virtual ~GuardBook() = default;
    // The session's start hook reached the helper: true, or false for a session the book does not
    // know. Never fails.
    virtual bool canary(const std::string& session) = 0;
    // The verdict for one tool call of a hosted session. Always gives one.
    virtual GuardVerdict decide(const std::string& session, const GuardRequest& request) = 0;
    // The project store the book keeps, or none.
    virtual ProjectStore* store() = 0;
};

}  // namespace velmor
