#pragma once
// The reply under way and what the agent's events do to it: streamed words gathered into batches,
// the thinking, the steps and their ends, the status line, and the step that waits on one of the
// helper's permission cards. It knows nothing of turns: the turn decides which events reach it
// and when the reply begins and ends.
//
// Threads: the main thread only. The batch timer runs on the Clock seam and is dropped once this
// is gone.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/chat/ChatRecords.h"
#include "Velmor/chat/VelmorChatMessage.h"
#include "Velmor/core/Clock.h"
#include "shared/cards/CardFacts.h"

namespace velmor {

struct VelmorLive {
    std::optional<VelmorChatMessage> user, reply;
    std::optional<std::string> userMsg, replyMsg, status;
    bool ended = false;
    std::chrono::system_clock::time_point started{};
    bool queued = false;
    bool operator==(const VelmorLive&) const = default;
};

class VelmorThreadLive {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr double kBatchSeconds = 0.05;
    static constexpr std::size_t kMaxThinking = 20000;
    static constexpr const char* kWaitingForOK = "Waiting for your OK: ";

    struct Deps {
        Clock* clock = nullptr;
        std::function<TimePoint()> now;
        std::function<void()> changed;
    };

    explicit VelmorThreadLive(Deps deps);
    ~VelmorThreadLive();
    VelmorThreadLive(const VelmorThreadLive&) = delete;
    VelmorThreadLive& operator=(const VelmorThreadLive&) = delete;

    const std::optional<VelmorLive>& live() const { return m_live; }
    // A new reply drops the words and the open step of the one before.
    void set(std::optional<VelmorLive> live);

    // The agent's events of the live turn, one kind each.
    void text(const ChatEventRecord& event);
    void thinking(const ChatEventRecord& event);
    void step(const ChatEventRecord& event);
    void stepEnd(const ChatEventRecord& event);
    // The turn went on in a terminal: the reply's words give way to the line saying so.
    void handedOver(const std::optional<std::string>& line);
    // The words still waiting for their batch go into the reply now.
    void applyStreamed();

    // The helper's permission cards now open: while one asks about the step the answer waits on,
    // the status says so, with the whole command the card shows.
    void helperCards(const std::vector<CardFacts>& cards);

    static std::string agentStepText(const ChatStepRecord& step);
    static std::string agentStatus(const ChatStepRecord& step);

private:
    std::string stepStatus(const ChatStepRecord& step) const;

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::optional<VelmorLive> m_live;
    std::optional<ChatStepRecord> m_openStep;  // the agent's step not yet ended
    std::vector<CardFacts> m_helperCards;
    std::string m_unapplied;
    double m_appliedAt = -1e18;
    bool m_applyQueued = false;
};

}  // namespace velmor
