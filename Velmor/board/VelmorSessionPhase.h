#pragma once
// The four phases of a turn (Read, Edit, Run, Done) with their marks, for the phase strips.

#include <set>
#include <string>
#include <vector>

#include "Velmor/board/SessionStatus.h"
#include "Velmor/board/ThreadStep.h"

namespace velmor {

struct VelmorSessionPhase {
    enum class Mark { Done, Underway, Waiting, Failed, Needs };

    std::string name;
    Mark mark = Mark::Waiting;

    bool operator==(const VelmorSessionPhase&) const = default;

    static std::vector<VelmorSessionPhase> phases(const std::vector<ThreadStep>& steps, SessionStatus status,
                                                  const std::set<StepKind>& seen);
};

}  // namespace velmor
