#pragma once
// The `ask` sub-command: the ask tool server's line loop. Every "tools/call" runs on a thread of
// its own, since it may wait minutes for the person, while pings and lists are answered at once;
// at most kMaxCalls wait at a time, and a call over that is denied at once. Replies are written
// whole under one lock.

#include <optional>
#include <string>
#include <vector>

#include "shared/guard/ApproveReply.h"
#include "shared/guard/GuardRequest.h"

namespace velmor {

class AskShim {
public:
    static constexpr int kMaxCalls = 16;
    static constexpr double kDefaultWait = 200.0;
    static constexpr double kWaitMargin = 20.0;
    static constexpr const char* kTooMany =
        "Velmor is already waiting on too many questions. Nothing was done.";

    // Runs to the end of standard input; 0.
    static int run(const std::vector<std::string>& argv);
    // Asks the helper through the run's guard.json; the fallback denial on any failure.
    static ApproveReply ask(const GuardRequest& request, const std::optional<std::string>& plugin,
                            const std::optional<std::string>& sha);
};

}  // namespace velmor
