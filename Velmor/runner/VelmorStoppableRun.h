#pragma once
// Lets a page stop the long runner run it started. The page calls reset() before each run and
// passes handle() to VelmorRunner::run; stop() ends that run's process group (SIGTERM, then
// SIGKILL 3 s later). Only a run this object was handed can be stopped: no pid is taken from
// the run's output. A stop asked before the run was spawned takes effect as soon as it is.

#include <functional>
#include <memory>
#include <string>

namespace velmor {

class VelmorRunHandle;

class VelmorStoppableRun {
public:
    explicit VelmorStoppableRun(std::string label, std::function<void(const std::string&)> log = {});

    // Forgets the last run and its stop; a new handle for the next run.
    void reset();
    std::shared_ptr<VelmorRunHandle> handle() const { return m_handle; }
    // Asks once to stop the current run.
    void stop();
    bool stopAsked() const;

private:
    std::string m_label;
    std::function<void(const std::string&)> m_log;
    std::shared_ptr<VelmorRunHandle> m_handle;
};

}  // namespace velmor
