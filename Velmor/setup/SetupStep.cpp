/*
 * Turns setup steps and marks into the words kept in the settings and back, and gives a step's
 * number and successor. The word table, the step array and the enum are read by one shared index,
 * so all three must list the steps in the same order.
 */
#include "Velmor/setup/SetupStep.h"

namespace velmor {

namespace {
constexpr std::array<std::string_view, 9> kRaw = {"welcome",  "zazo", "helper", "claude", "folder",
                                                  "projects", "you",  "know",   "today"};
}

std::string stepRaw(SetupStep step) {
    return std::string(kRaw[static_cast<std::size_t>(step)]);
}

std::optional<SetupStep> stepFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kRaw.size(); ++i)
        if (kRaw[i] == raw) return kSetupSteps[i];
    return std::nullopt;
}

int stepNumber(SetupStep step) {
    return static_cast<int>(step) + 1;
}

std::optional<SetupStep> stepAfter(SetupStep step) {
    // Today has index 8, so 9 falls past the end and it has no successor.
    const auto i = static_cast<std::size_t>(step) + 1;
    if (i >= kSetupSteps.size()) return std::nullopt;
    return kSetupSteps[i];
}

std::string markRaw(SetupMark mark) {
    return mark == SetupMark::Done ? "done" : "skipped";
}

std::optional<SetupMark> markFromRaw(std::string_view raw) {
    if (raw == "done") return SetupMark::Done;
    if (raw == "skipped") return SetupMark::Skipped;
    return std::nullopt;
}

}  // namespace velmor
