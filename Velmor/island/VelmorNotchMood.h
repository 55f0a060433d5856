#pragma once
// One word for the state of the whole system, shown by the character: the board's waits outrank
// running work, and running work outranks the summary store's needs.

namespace velmor {

enum class VelmorNotchMood { Idle, Working, NeedsYou };

struct VelmorNotchMoodInputs {
    bool chatRunning = false;
    bool todayRunning = false;
    bool schedulerRunning = false;
    bool actionsRunning = false;
    int boardNeeds = 0;
    bool boardWorking = false;
    int storeNeeds = 0;
};

constexpr VelmorNotchMood notchMood(const VelmorNotchMoodInputs& in) {
    const bool runs = in.chatRunning || in.todayRunning || in.schedulerRunning || in.actionsRunning;
    if (in.boardNeeds >= 1) {
        return VelmorNotchMood::NeedsYou;
    }
    if (runs || in.boardWorking) {
        return VelmorNotchMood::Working;
    }
    if (in.storeNeeds >= 1) {
        return VelmorNotchMood::NeedsYou;
    }
    return VelmorNotchMood::Idle;
}

}  // namespace velmor
