#pragma once
// One runner run: a ChildProcess in a process group of its own with pipes for standard input,
// output and error; both output pipes read on the main thread through socket notifiers; the
// exit seen through a pidfd and reaped with waitpid. Lines reach onLine as they come (standard
// output lines all, standard-error lines only when they are status lines); then, once the runner
// has exited and its pipes closed (or 0.3 s after a signal death, 3 s otherwise), the last lines
// and exactly one Ending. Nothing is delivered before launch() has returned. The object deletes
// itself after the Ending.

#include <sys/types.h>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/LineBuffer.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "shared/files/UniqueFd.h"
#include "shared/process/ChildProcess.h"

class QSocketNotifier;

namespace velmor {

class VelmorRunHandle;

using RunnerLineCallback = std::function<void(const std::string&)>;
using RunnerDoneCallback = std::function<void(const VelmorRunnerEnding&)>;
// "NAME=value" entries laid over the application's own environment for one run.
using RunnerEnvironment = std::vector<std::string>;

class RunnerProcess : public QObject {
    Q_OBJECT
public:
    static constexpr int kSignalGraceMs = 300;
    static constexpr int kExitGraceMs = 3000;
    static constexpr int kKillAfterMs = 3000;

    // Starts `program` with `args` (argv[0] is the program itself). Returns at once; a runner that
    // cannot be spawned ends with status 127 on a later turn of the event loop.
    static void launch(const std::string& program, const std::vector<std::string>& args,
                       std::optional<std::string> input, RunnerLineCallback onLine, RunnerDoneCallback onDone,
                       std::shared_ptr<VelmorRunHandle> handle = {}, const RunnerEnvironment& extra = {});

    ~RunnerProcess() override;

    pid_t processGroup() const { return m_exited ? 0 : m_pid; }
    // SIGTERM to the run's process group, SIGKILL 3 s later while it has not exited.
    void stop();

private:
    RunnerProcess(RunnerLineCallback onLine, RunnerDoneCallback onDone);
    bool spawn(const std::string& program, const std::vector<std::string>& args, bool withInput,
               const RunnerEnvironment& extra);
    void readOut();
    void readErr();
    void writeIn();
    void childExited();
    void finishRun();
    void deliver(const std::vector<std::string>& lines);

    RunnerLineCallback m_onLine;
    RunnerDoneCallback m_onDone;
    LineBuffer m_out;  // standard output's lines, and standard error's tail in its error bytes
    LineBuffer m_err;  // standard error's lines and the kept status lines
    std::string m_input;
    std::size_t m_inputWritten = 0;

    pid_t m_pid = 0;
    std::optional<ChildProcess> m_child;
    UniqueFd m_outFd;
    UniqueFd m_errFd;
    UniqueFd m_inFd;
    QSocketNotifier* m_outNote = nullptr;
    QSocketNotifier* m_errNote = nullptr;
    QSocketNotifier* m_inNote = nullptr;
    QSocketNotifier* m_exitNote = nullptr;
    QTimer m_grace;
    QTimer m_killTimer;
    std::optional<VelmorRunnerEnding::Exit> m_exit;
    bool m_exited = false;
    bool m_done = false;  // the line gate: nothing passes once the Ending is out
};

}  // namespace velmor
