#pragma once
// The live marks of the rail's rows, read from the models that own them. Each function may be
// empty (the model does not exist yet): the row shows no mark.

#include <functional>

namespace velmor {

struct SheetMarks {
    // Summary store: the needs not put off; whether a decision rings, and its days to revisit.
    std::function<int()> storeNeeds;
    std::function<bool()> ringDecision;
    std::function<int()> ringDays;
    // Today model: a page or story is being rewritten.
    std::function<bool()> todayRunning;
    // Sessions board: what waits on the person, and whether a session works.
    std::function<int()> boardNeeds;
    std::function<bool()> boardWorking;
    // Scheduler: a job runs now; a job failed recently.
    std::function<bool()> schedulerRunning;
    std::function<bool()> schedulerFailed;
};

}  // namespace velmor
