#pragma once
// What the link host and the chat side wiring need of the background work host. The work host is
// an actor that runs its operations one at a time on its own strand; each operation here is an
// awaitable that completes there. The work records cross the link as JSON.
//
// Failures: Status::denied carries the work host's own refusal sentence (the application shows
// it); any other failure means its record could not be read. The work host itself is built
// elsewhere.

#include <asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/core/Status.h"

namespace velmor {

class WorkHost {
public:
    using Arguments = std::vector<std::string>;

    virtual ~WorkHost() = default;

    // A WorkCheckWire in, the WorkPlanWire out.
    virtual asio::awaitable<Result<nlohmann::json>> check(nlohmann::json check) = 0;
    // A WorkStartWire in, the started WorkItem out.
    virtual asio::awaitable<Result<nlohmann::json>> start(nlohmann::json start) = 0;
    // The WorkListWire of all pieces.
    virtual asio::awaitable<Result<nlohmann::json>> listWire() = 0;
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
