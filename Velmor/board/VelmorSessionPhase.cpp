/*
 * Derives the marks of a turn's phase strip. The Read, Edit and Run marks come from the step list,
 * with the set of seen kinds as a fallback, while the Done mark depends on the session status
 * alone.
 */
#include "Velmor/board/VelmorSessionPhase.h"

namespace velmor {

std::vector<VelmorSessionPhase> VelmorSessionPhase::phases(const std::vector<ThreadStep>& steps,
                                                           SessionStatus status,
                                                           const std::set<StepKind>& seen) {
    auto byKinds = [&](std::initializer_list<StepKind> kinds) {
        auto belongs = [&](StepKind k) {
            for (StepKind x : kinds)
                if (x == k) return true;
            return false;
        };
        // The newest step of these kinds decides alone: a failed edit followed by a successful one
        // gives Done, and by an unfinished one Underway.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (!belongs(it->kind)) continue;
            if (!it->done) return Mark::Underway;
            return it->failed ? Mark::Failed : Mark::Done;
        }
        // Reached only when the list holds no such step; a seen kind then counts as done, never as
        // failed.
        for (StepKind k : kinds)
            if (seen.count(k)) return Mark::Done;
        return Mark::Waiting;
    };
    Mark done = Mark::Waiting;
    switch (status) {
        case SessionStatus::Finished:
            done = Mark::Done;
            break;
        case SessionStatus::Failed:
            done = Mark::Failed;
            break;
        case SessionStatus::Waiting:
            done = Mark::Needs;
            break;
        default:
            done = Mark::Waiting;
            break;
    }
    return {{"Read", byKinds({StepKind::Read, StepKind::Search, StepKind::Web})},
            {"Edit", byKinds({StepKind::Edit})},
            {"Run", byKinds({StepKind::Run})},
            {"Done", done}};
}

}  // namespace velmor
