#pragma once
// The challenge handshake of the helper link (the helper dials, the application answers):
//
//   helper -> app   hello      role "helper", wire 2, nonce, pid, executable      (app waits 1 s)
//   app -> helper   challenge  app nonce, proof("app")   or refused with a why    (helper waits 5 s)
//   helper -> app   proof      proof("helper"); the helper seals its side now     (app waits 5 s)
//   app -> helper   welcome    the first sealed frame                             (helper waits 5 s)
//
// Both calls run on the thread that owns the fresh channel, before anyone else uses it.

#include <string>

#include "shared/link/HelperChannel.h"
#include "shared/link/LaunchSecret.h"

namespace velmor {

class HelperHandshake {
public:
    static constexpr double kHelloWait = 1.0;
    static constexpr double kStepWait = 5.0;

    struct HelperHello {
        std::int32_t pid = 0;
        std::string executable;
        std::int64_t wire = HelperFrame::kWireVersion;
        bool operator==(const HelperHello&) const = default;
    };

    // The application's side: the proven helper's hello, with the channel sealed and welcome
    // sent; or timedOut, closed, io, malformed, tooLarge, refused, proofFailed.
    static WireResult<HelperHello> answer(HelperChannel& channel, const LaunchSecret& secret);
    // The helper's side: success with the channel sealed once the welcome checked.
    static WireResult<void> dial(HelperChannel& channel, const LaunchSecret& secret, std::int32_t pid,
                                 const std::string& executable);

    // The why of the refusal sent to a helper of another wire version (-1 when it gave none).
    static std::string wireRefusal(std::optional<std::int64_t> wire);
};

}  // namespace velmor
