#pragma once
// The challenge handshake of the shim door: the same proof and seal as the helper link, keyed
// with one hosted session's 32-byte secret and naming that session in every proof. The shim
// (role "shim") dials; the helper's door (role "door") answers and never sends "refused": its
// caller closes the channel on any failure. Runs on the thread that owns the fresh channel.

#include <functional>
#include <optional>
#include <string>

#include "shared/link/HelperChannel.h"
#include "shared/link/LaunchSecret.h"

namespace velmor {

class ShimHandshake {
public:
    static constexpr double kHelloWait = 1.0;
    static constexpr double kStepWait = 5.0;

    // Session id in, that session's secret or nothing out. Called on the answering thread.
    using SecretLookup = std::function<std::optional<SecretBytes>(const std::string& session)>;

    static WireResult<void> dial(HelperChannel& channel, const std::string& session,
                                 const SecretBytes& secret);
    // The proven session id, with the channel sealed and welcome sent.
    static WireResult<std::string> answer(HelperChannel& channel, const SecretLookup& secretFor);
};

}  // namespace velmor
