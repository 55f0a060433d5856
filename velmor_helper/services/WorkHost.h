#pragma once
// What the link host and the chat side wiring need of the background work host. The work host is
// an actor that runs its operations one at a time on its own strand; each operation here is an
// awaitable that completes there. It takes and answers the typed records of the link; their JSON
// is the link codec's alone.
//
// Failures: Status::denied carries the work host's own refusal sentence (the application shows
// it); any other failure means its record could not be read. The work host itself is built
// elsewhere.

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shared/core/Status.h"
#include "shared/work/WorkCheckWire.h"
#include "shared/work/WorkItem.h"
#include "shared/work/WorkListWire.h"
#include "shared/work/WorkPlanWire.h"
#include "shared/work/WorkStartWire.h"

namespace velmor {

class WorkHost {
public:
    using Arguments = std::vector<std::string>;

    virtual ~WorkHost() = default;

    // Where a piece started now in that folder would run.
    virtual asio::awaitable<Result<WorkPlanWire>> check(WorkCheckWire check) = 0;
    // Starts the piece; the piece as recorded.
    virtual asio::awaitable<Result<WorkItem>> start(WorkStartWire start) = 0;
    // All pieces as the application shows them.
    virtual asio::awaitable<Result<WorkListWire>> listWire() = 0;
    // Hands the piece's session to the person; the runner arguments that open it in a terminal.
    virtual asio::awaitable<Result<Arguments>> handOver(std::string id,
                                                        std::chrono::steady_clock::time_point before) = 0;
    virtual asio::awaitable<Result<Arguments>> reopen(std::string id) = 0;
    virtual asio::awaitable<Status> looked(std::string id) = 0;
    virtual asio::awaitable<Status> freshRecord() = 0;
    // The ids of the pieces that have newly gone quiet.
    virtual asio::awaitable<Result<std::vector<std::string>>> quiet() = 0;
    // Seconds from now until the first working piece may go quiet (none while no piece can).
    virtual asio::awaitable<Result<std::optional<double>>> quietDue() = 0;
    virtual asio::awaitable<void> stopAll() = 0;
    // The person answered a card the piece's session was told to wait on: `text` is its next turn.
    // Any thread; the turn follows the one under way, or the piece's session is taken up again.
    virtual void follow(const std::string& id, const std::string& text) = 0;

    // 1 to 100 letters, digits, ".", "_" or "-", beginning with a letter or digit, without "..".
    static bool validID(const std::string& id);
};

}  // namespace velmor
