#pragma once
// The capabilities an agent adapter can offer. The raw value of each case is its own name;
// building from a raw value accepts exactly those nine texts, case included.

#include <array>
#include <optional>
#include <string_view>

namespace velmor {

enum class AgentPower {
    offered,
    talkingRuns,
    actingRuns,
    cardsInVelmor,
    doorTools,
    trueResume,
    costBrake,
    clickInstall,
    listedSessions,
};

// Every case, in declared order.
const std::array<AgentPower, 9>& allAgentPowers();
std::string_view rawValue(AgentPower power);
std::optional<AgentPower> agentPowerFromRaw(std::string_view raw);

}  // namespace velmor
