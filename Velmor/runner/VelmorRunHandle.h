#pragma once
// A caller's hold on one runner run, so that it can stop the run it started. The launcher
// attaches the run's process group once the runner is spawned; stop() sends SIGTERM to that
// group and SIGKILL 3 s later when it is still there. A stop asked before the run was attached
// takes effect when it is. Main thread only.

#include <sys/types.h>
#include <QObject>
#include <QPointer>

namespace velmor {

class RunnerProcess;

class VelmorRunHandle {
public:
    // Stops the run (now or once attached); a second call does nothing.
    void stop();
    bool stopAsked() const { return m_stopAsked; }
    // The run's process group id; 0 before the run was spawned or after it ended.
    pid_t processGroup() const;
    bool attached() const { return m_attached; }

    // Called by the launcher.
    void attach(RunnerProcess* process);

private:
    QPointer<RunnerProcess> m_process;
    bool m_attached = false;
    bool m_stopAsked = false;
};

}  // namespace velmor
