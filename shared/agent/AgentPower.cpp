/*
 * Converts powers to their texts and back through two tables that share the enum's order, so one
 * position links an enumerator, its entry in kAll and its text in kRaw.
 */
#include "shared/agent/AgentPower.h"

namespace velmor {

namespace {

constexpr std::array<AgentPower, 9> kAll{
    AgentPower::offered,       AgentPower::talkingRuns,  AgentPower::actingRuns,
    AgentPower::cardsInVelmor, AgentPower::doorTools,    AgentPower::trueResume,
    AgentPower::costBrake,     AgentPower::clickInstall, AgentPower::listedSessions,
};

// rawValue() uses the enumerator's number as the index here: costBrake is 6 and kRaw[6] is
// "costBrake". A new or moved case must change the enum and both tables alike.
constexpr std::array<std::string_view, 9> kRaw{
    "offered",    "talkingRuns", "actingRuns",   "cardsInVelmor",  "doorTools",
    "trueResume", "costBrake",   "clickInstall", "listedSessions",
};

}  // namespace

const std::array<AgentPower, 9>& allAgentPowers() {
    return kAll;
}

std::string_view rawValue(AgentPower power) {
    return kRaw[static_cast<std::size_t>(power)];
}

std::optional<AgentPower> agentPowerFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kRaw.size(); ++i)
        if (kRaw[i] == raw) return kAll[i];
    return std::nullopt;
}

}  // namespace velmor
