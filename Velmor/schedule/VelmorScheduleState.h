#pragma once
// The application's memory of the scheduled jobs: which are on, and up to which moment each one's
// due runs are covered. A job is due when its next time after its covered moment has come; one
// run moves the covered moment to its start, so any number of missed times cost one run. Entries
// are never removed: a job that leaves the list and comes back finds its old ones. Moments are
// seconds since 1970. A plain value; the scheduler owns it on the main thread.

#include <map>
#include <string>
#include <vector>

#include <unicode/timezone.h>

#include "Velmor/schedule/VelmorScheduledJob.h"

class QSettings;

namespace velmor {

struct VelmorScheduleState {
    std::map<std::string, bool> on;
    std::map<std::string, double> covered;

    bool operator==(const VelmorScheduleState&) const = default;

    // A stored map with one value of the wrong type loads as empty.
    static VelmorScheduleState load(QSettings& settings);
    // Writes both keys and syncs the file, so a covered moment is on disk before a run starts.
    void save(QSettings& settings) const;

    // Reconciles with a list just read; true when anything changed.
    bool meet(const std::vector<VelmorScheduledJob>& jobs, double now);
    // The on jobs whose next time after their covered moment has come, earliest due time first.
    std::vector<std::string> due(const std::vector<VelmorScheduledJob>& jobs, double now,
                                 const icu::TimeZone& zone) const;
};

}  // namespace velmor
