#pragma once
// The shim side of the shim door, used by the guard hook, the ask and door tool servers and
// "shim-ping": read a session's key file, ask one verb, ping. No state; any thread.

#include <optional>
#include <string>

#include "shared/agent/SessionSecret.h"
#include "shared/link/HelperFrame.h"
#include "shared/link/WireResult.h"

namespace velmor {

class ShimClient {
public:
    static constexpr double kPingWait = 5.0;

    // The key a key file holds: one read of at most 80 bytes, white space trimmed at both ends,
    // then exactly 64 lowercase hex digits. Nothing on any failure.
    static std::optional<SessionSecret> secret(const std::string& keyFile);
    // Dials "shims.sock" in `folder`, pairs as `session`, sends one request (id 1) and gives the
    // reply frame, whatever its ok, all within `wait` seconds. A frame that is not the reply fails
    // with refused.
    static WireResult<HelperFrame> ask(const std::string& folder, const std::string& session,
                                       const SessionSecret& secret, const std::string& verb,
                                       const std::optional<std::string>& payload, double wait);
    // ask("ping") that also needs ok true.
    static WireResult<void> ping(const std::string& folder, const std::string& session,
                                 const SessionSecret& secret);
};

}  // namespace velmor
