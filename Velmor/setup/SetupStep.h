#pragma once
// The nine steps of first-run setup in their order, and how a step was left. Raw values are the
// words kept in the settings and written in the log.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class SetupStep { Welcome, Zazo, Helper, Claude, Folder, Projects, You, Know, Today };
enum class SetupMark { Done, Skipped };

inline constexpr std::array<SetupStep, 9> kSetupSteps = {
    SetupStep::Welcome,  SetupStep::Zazo, SetupStep::Helper, SetupStep::Claude, SetupStep::Folder,
    SetupStep::Projects, SetupStep::You,  SetupStep::Know,   SetupStep::Today,
};

std::string stepRaw(SetupStep step);
std::optional<SetupStep> stepFromRaw(std::string_view raw);
// 1 to 9, the number the page draws and the texts use.
int stepNumber(SetupStep step);
std::optional<SetupStep> stepAfter(SetupStep step);
std::string markRaw(SetupMark mark);
std::optional<SetupMark> markFromRaw(std::string_view raw);

}  // namespace velmor
