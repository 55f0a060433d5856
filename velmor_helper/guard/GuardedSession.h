#pragma once
// Wraps a hosted agent session and stops it as soon as the permission guard goes quiet: the
// first send waits for the session's guard hooks to show they run (the canary), and every tool
// result must have been decided by the guard book within a short grace, or the session ends with
// a failed turn. It also tells the book when a turn begins and which web addresses the session
// was given, and runs `afterTool` after each checked tool result (with the tool's name) and at each
// turn's end (with an empty name).
//
// Everything runs on one strand: the event reader, send, stop and the trip. Waits (the grace, the
// canary, the inner session) are suspension points at which the strand runs other work.

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/agent/AgentSession.h"
#include "velmor_helper/guard/SessionGuardBook.h"

namespace velmor {

class GuardedSession : public AgentSession, public std::enable_shared_from_this<GuardedSession> {
public:
    static constexpr const char* kStopped = "this session was stopped: Velmor's guard went quiet";
    static constexpr const char* kNoCanary = "Velmor's guard did not start, so nothing was sent";
    // How long an agent that shows no sign of life at all is waited for.
    static constexpr std::chrono::seconds kSilentStart{60};

    // Starts reading the inner session's events at once. The owner keeps the session while it
    // wants its events: the reader holds it only while it handles an event, so a session dropped
    // with its inner stream still open goes, with its reader.
    static std::shared_ptr<GuardedSession> make(asio::any_io_executor executor,
                                                std::shared_ptr<AgentSession> inner,
                                                std::shared_ptr<SessionGuardBook> book, std::string session,
                                                double grace, double canaryWait,
                                                std::function<void(const std::string& tool)> afterTool = {});

    std::shared_ptr<AgentEventStream> events() const override { return m_events; }
    asio::awaitable<std::optional<AgentSeamError>> send(Turn turn) override;
    asio::awaitable<void> stop() override;

private:
    GuardedSession(asio::any_io_executor executor, std::shared_ptr<AgentSession> inner,
                   std::shared_ptr<SessionGuardBook> book, std::string session, double grace,
                   double canaryWait, std::function<void(const std::string& tool)> afterTool);

    // Asks the inner stream for its next event; the waiting read holds no reference to the session.
    void readNext();
    asio::awaitable<void> handle(std::shared_ptr<GuardedSession> self, std::shared_ptr<AgentEvent> event);
    asio::awaitable<void> route(AgentEvent event);
    asio::awaitable<void> trip(std::string reason);
    asio::awaitable<std::optional<AgentSeamError>> sendHere(std::shared_ptr<GuardedSession> self,
                                                            std::shared_ptr<Turn> turn);
    asio::awaitable<void> stopHere(std::shared_ptr<GuardedSession> self);
    void forward(AgentEvent event);
    void ran(const std::string& tool);

    asio::strand<asio::any_io_executor> m_strand;
    std::shared_ptr<AgentEventStream> m_events = std::make_shared<AgentEventStream>();
    std::shared_ptr<AgentSession> m_inner;
    std::shared_ptr<AgentEventStream> m_innerEvents;
    std::shared_ptr<SessionGuardBook> m_book;
    std::string m_session;
    double m_grace;
    double m_canaryWait;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    bool m_canaryOK = false;
    bool m_tripped = false;
    bool m_ownStop = false;
    std::map<std::string, std::pair<ToolKind, std::string>> m_kinds;
    std::set<std::string> m_refused;
    std::function<void(const std::string& tool)> m_afterTool;
    // The sends waiting for the canary, each armed for its deadline; the agent's events ring them.
    std::vector<std::weak_ptr<BootAlarm>> m_startWaits;
};

}  // namespace velmor
