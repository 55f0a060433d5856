/*
 * Turns a WorkInput into an opened JournalWorkHost, giving it WorkCopy::planted as its check and a
 * coroutine that starts each piece's session through the chat host.
 */
#include "velmor_helper/work/WorkHostMaker.h"

#include <chrono>

#include "velmor_helper/work/JournalWorkHost.h"
#include "velmor_helper/work/WorkCopy.h"

namespace velmor::WorkHostMaker {

Result<std::shared_ptr<WorkHost>> make(const WorkInput& input, std::shared_ptr<ChatHost> chat) {
    JournalWorkHost::Setup setup;
    setup.folder = input.folder;
    setup.root = input.root;
    setup.home = input.home;
    setup.rule = input.rule;
    setup.changed = input.changed;
    setup.files = input.files;
    setup.planted = WorkCopy::planted;
    // chat is captured by value because the setup keeps this lambda after make returns. The
    // coroutine reads its captures through the lambda, which must therefore outlive a launch in
    // progress.
    setup.launch = [chat](const std::string& id, const std::string& folder, const std::string& own,
                          const WorkStartWire& start, const std::optional<std::string>& resume)
        -> asio::awaitable<Result<std::shared_ptr<AgentSession>>> {
        // The time limit works out as 10800.0 * 1000 = 10,800,000 milliseconds.
        ChatHost::WorkLaunch launch{
            .id = id,
            .folder = folder,
            .own = own,
            .appClosed = start.closed,
            .life = start.life,
            .model = start.model,
            .timeLimit = std::chrono::milliseconds(static_cast<long long>(WorkInput::kTimeLimit * 1000)),
            .resume = resume};
        auto started = co_await chat->startWork(std::move(launch));
        // A started session is returned at once, so the std::get below can only meet the error
        // alternative.
        if (auto* session = std::get_if<std::shared_ptr<AgentSession>>(&started)) co_return *session;
        const auto& error = std::get<AgentSeamError>(started);
        // The person reads this after "It did not start: ".
        co_return Status::denied(error.kind() == AgentSeamError::Case::startFailed
                                     ? error.text()
                                     : "the agent could not be started.");
    };
    auto host = JournalWorkHost::open(std::move(setup));
    if (!host) return host.status();
    return std::shared_ptr<WorkHost>(host.value());
}

}  // namespace velmor::WorkHostMaker
