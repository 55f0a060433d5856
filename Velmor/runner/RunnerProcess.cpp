/*
 * Runs one child process and turns its pipes, its exit and its timers into line callbacks followed
 * by one ending. launch() creates the object and spawn() connects the descriptors to notifiers;
 * from then on the event loop drives it. The run is over when the exit is known and both output
 * pipes are closed, in whichever order these come, or when the grace timer gives up on the pipes.
 * Those paths meet in finishRun(), where m_done makes a second arrival harmless. m_exited marks
 * the process as gone, m_done the reporting as finished; the two can be seconds apart.
 */
#include "Velmor/runner/RunnerProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "Velmor/runner/VelmorRunHandle.h"

namespace velmor {

namespace {

// Sixteen full chunks of 64 KiB reach the 1 MiB mark below, after which the read loops return to
// the event loop; the notifier fires again while bytes are waiting.
constexpr std::size_t kReadChunk = 65536;
// One notifier activation reads at most this much, so a flood cannot hold the main thread.
constexpr std::size_t kReadPerWake = 1024 * 1024;

// A line shorter than the prefix simply compares unequal, so no length test is needed.
bool isStatusLine(const std::string& line) {
    return line.compare(0, VelmorRunnerEnding::kPrefix.size(), VelmorRunnerEnding::kPrefix) == 0;
}

}  // namespace

RunnerProcess::RunnerProcess(RunnerLineCallback onLine, RunnerDoneCallback onDone)
    : m_onLine(std::move(onLine)), m_onDone(std::move(onDone)) {
    m_grace.setSingleShot(true);
    m_killTimer.setSingleShot(true);
    connect(&m_grace, &QTimer::timeout, this, &RunnerProcess::finishRun);
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        // Once the exit has been taken the process is reaped and its number may belong to another,
        // so no signal goes out then.
        if (!m_exited && m_child) m_child->signal(SIGKILL);
    });
}

RunnerProcess::~RunnerProcess() {
    m_outFd.reset();
    m_errFd.reset();
    m_inFd.reset();
    // A run dropped before its exit is reaped by m_child if it has ended; otherwise the kernel's
    // init reaps it after we quit.
}

void RunnerProcess::launch(const std::string& program, const std::vector<std::string>& args,
                           std::optional<std::string> input, RunnerLineCallback onLine,
                           RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle,
                           const RunnerEnvironment& extra) {
    // The object has no parent and nobody here keeps the pointer: finishRun() frees it with
    // deleteLater().
    auto* run = new RunnerProcess(std::move(onLine), std::move(onDone));
    if (input) run->m_input = std::move(*input);
    if (!run->spawn(program, args, input.has_value(), extra)) {
        run->m_exit = VelmorRunnerEnding::Exit{VelmorRunnerEnding::Exit::Kind::NotStarted, 0};
        run->m_exited = true;
        // The failure is reported through the event loop, so the caller's callback cannot run
        // inside launch() and the handle is attached first. With m_exited already set, stop() does
        // nothing and processGroup() gives 0.
        QTimer::singleShot(0, run, &RunnerProcess::finishRun);
    }
    if (handle) handle->attach(run);
}

bool RunnerProcess::spawn(const std::string& program, const std::vector<std::string>& args, bool withInput,
                          const RunnerEnvironment& extra) {
    auto outPipe = ChildProcess::Pipe::make();
    auto errPipe = ChildProcess::Pipe::make();
    // A run without input gets an empty Pipe, whose invalid descriptors keep m_inFd invalid and
    // writeIn() unconnected.
    auto inPipe = withInput ? ChildProcess::Pipe::make() : ChildProcess::Pipe{};
    if (!outPipe || !errPipe || !inPipe) return false;

    // The run's own entries replace the application's of the same name.
    ChildProcess::Environment environment = ChildProcess::ownEnvironment();
    // The split is at the first equals sign, so "A=b=c" sets A to "b=c". An entry with no equals
    // sign is skipped.
    for (const auto& over : extra) {
        auto eq = over.find('=');
        if (eq != std::string::npos) environment[over.substr(0, eq)] = over.substr(eq + 1);
    }
    std::vector<ChildProcess::Descriptor> descriptors{{STDOUT_FILENO, outPipe->write.get()},
                                                      {STDERR_FILENO, errPipe->write.get()}};
    if (withInput) descriptors.push_back({STDIN_FILENO, inPipe->read.get()});
    auto started = ChildProcess::start({.program = program,
                                        .arguments = args,
                                        .environment = std::move(environment),
                                        .descriptors = descriptors});
    if (!started) return false;
    m_child.emplace(std::move(started.value()));
    m_pid = m_child->pid();

    // Our copies of the child's ends go now, so end of file comes when the runner's side closes.
    outPipe->write.reset();
    errPipe->write.reset();
    inPipe->read.reset();
    m_outFd = std::move(outPipe->read);
    m_errFd = std::move(errPipe->read);
    m_inFd = std::move(inPipe->write);
    // The read and write loops go on until EAGAIN. On a blocking descriptor they would hang the
    // main thread instead of returning to it.
    for (const UniqueFd* fd : {&m_outFd, &m_errFd, &m_inFd}) {
        if (fd->valid()) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    }

    m_outNote = new QSocketNotifier(m_outFd.get(), QSocketNotifier::Read, this);
    connect(m_outNote, &QSocketNotifier::activated, this, &RunnerProcess::readOut);
    m_errNote = new QSocketNotifier(m_errFd.get(), QSocketNotifier::Read, this);
    connect(m_errNote, &QSocketNotifier::activated, this, &RunnerProcess::readErr);
    if (m_inFd.valid()) {
        m_inNote = new QSocketNotifier(m_inFd.get(), QSocketNotifier::Write, this);
        connect(m_inNote, &QSocketNotifier::activated, this, &RunnerProcess::writeIn);
    }

    // A pidfd becomes readable when its process ends, so the exit arrives as an ordinary notifier
    // event.
    if (m_child->pidfd() >= 0) {
        m_exitNote = new QSocketNotifier(m_child->pidfd(), QSocketNotifier::Read, this);
        connect(m_exitNote, &QSocketNotifier::activated, this, &RunnerProcess::childExited);
    }
    // Without a pidfd (a kernel before 5.3) the exit is noticed when both pipes close.
    return true;
}

// Writes as much as the pipe accepts and keeps its place in m_inputWritten, so a full pipe resumes
// at the next activation. When all is written, or the reader has gone, closing the descriptor
// gives the child its end of input. Empty input skips the loop and closes at the first activation.
void RunnerProcess::writeIn() {
    while (m_inFd.valid() && m_inputWritten < m_input.size()) {
        ssize_t n = ::write(m_inFd.get(), m_input.data() + m_inputWritten, m_input.size() - m_inputWritten);
        if (n > 0) {
            m_inputWritten += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        break;  // EPIPE and the like: the runner stopped reading, which is its business
    }
    if (m_inNote) m_inNote->setEnabled(false);
    delete m_inNote;
    m_inNote = nullptr;
    m_inFd.reset();
    // Swapping with an empty string releases the buffer, where clear() may keep the memory
    // allocated.
    std::string().swap(m_input);
}

void RunnerProcess::deliver(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // Tested before every line, because a callback that runs an event loop of its own can let
        // the grace timer finish the run in the middle of this list.
        if (m_done) return;
        if (m_onLine) m_onLine(line);
    }
}

void RunnerProcess::readOut() {
    char chunk[kReadChunk];
    std::size_t total = 0;
    while (m_outFd.valid() && total < kReadPerWake) {
        ssize_t n = ::read(m_outFd.get(), chunk, sizeof chunk);
        if (n > 0) {
            total += std::size_t(n);
            deliver(m_out.add(std::string_view(chunk, std::size_t(n))));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // End of file and a real read error both end the stream here. The notifier goes before the
        // descriptor closes, so it never watches a number that has been reused.
        delete m_outNote;
        m_outNote = nullptr;
        m_outFd.reset();
        // Whichever stream closes last moves the run on. If the exit is already known the run
        // finishes; with no pidfd notifier, two closed pipes are the cue to wait for the child.
        // Otherwise the pidfd will report the exit.
        if (m_exited && !m_errFd.valid())
            finishRun();
        else if (!m_exitNote && !m_errFd.valid())
            childExited();
        return;
    }
}

void RunnerProcess::readErr() {
    char chunk[kReadChunk];
    std::size_t total = 0;
    while (m_errFd.valid() && total < kReadPerWake) {
        ssize_t n = ::read(m_errFd.get(), chunk, sizeof chunk);
        if (n > 0) {
            total += std::size_t(n);
            std::string_view bytes(chunk, std::size_t(n));
            // The raw bytes go to the error text kept in m_out, while m_err splits the same bytes
            // into lines. Only status lines are delivered and kept, since the ending's status is
            // worked out from them.
            m_out.addError(bytes);
            std::vector<std::string> status;
            for (auto& line : m_err.add(bytes)) {
                if (isStatusLine(line)) status.push_back(std::move(line));
            }
            if (!status.empty()) {
                m_err.keep(status);
                deliver(status);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        delete m_errNote;
        m_errNote = nullptr;
        m_errFd.reset();
        if (m_exited && !m_outFd.valid())
            finishRun();
        else if (!m_exitNote && !m_outFd.valid())
            childExited();
        return;
    }
}

void RunnerProcess::childExited() {
    if (m_exited) return;
    // Without a pidfd notifier this wait may block, which is why the readers come here only after
    // both pipes have closed.
    std::optional<int> ended = m_exitNote ? m_child->tryWait() : m_child->wait();
    if (!ended) return;  // woken early; the pidfd will fire again
    const int st = *ended;
    delete m_exitNote;
    m_exitNote = nullptr;
    m_exited = true;
    m_killTimer.stop();
    using Kind = VelmorRunnerEnding::Exit::Kind;
    if (WIFSIGNALED(st))
        m_exit = VelmorRunnerEnding::Exit{Kind::Signalled, WTERMSIG(st)};
    else
        m_exit = VelmorRunnerEnding::Exit{Kind::Exited, WEXITSTATUS(st)};
    // The input is no longer wanted.
    if (m_inNote) {
        delete m_inNote;
        m_inNote = nullptr;
    }
    m_inFd.reset();
    // With both pipes closed nothing more can arrive. Otherwise a descendant may still hold them
    // open, and the grace timer limits how long the ending waits for it.
    if (!m_outFd.valid() && !m_errFd.valid()) {
        finishRun();
        return;
    }
    const auto first = VelmorRunnerEnding::statusOf(m_exit, {});
    // By shell convention these are 128 plus the signal: 2 for SIGINT, 9 for SIGKILL and 15 for
    // SIGTERM.
    const bool signalled = first == 130 || first == 137 || first == 143;
    m_grace.start(signalled ? kSignalGraceMs : kExitGraceMs);
}

void RunnerProcess::stop() {
    if (m_exited || !m_child) return;
    m_child->signal(SIGTERM);
    // A repeated stop() sends SIGTERM again but keeps the first deadline: calls at 0 s and 2 s
    // still lead to SIGKILL at 3 s, not 5 s.
    if (!m_killTimer.isActive()) m_killTimer.start(kKillAfterMs);
}

void RunnerProcess::finishRun() {
    if (m_done) return;
    m_grace.stop();
    // Bytes that come after this (a child of the runner that kept the pipes) are never read.
    delete m_outNote;
    m_outNote = nullptr;
    delete m_errNote;
    m_errNote = nullptr;
    m_outFd.reset();
    m_errFd.reset();
    m_out.close();
    m_err.close();

    // Status lines still in the error buffer are kept before the ending is built, so a last one
    // without a newline can still count towards the status.
    std::vector<std::string> errStatus;
    for (auto& line : m_err.finish()) {
        if (isStatusLine(line)) errStatus.push_back(std::move(line));
    }
    m_err.keep(errStatus);
    std::vector<std::string> last = m_out.finish();
    last.insert(last.end(), errStatus.begin(), errStatus.end());

    VelmorRunnerEnding ending;
    ending.runnerLines = m_err.kept();
    ending.status = VelmorRunnerEnding::statusOf(m_exit, ending.runnerLines);
    ending.errorText = m_out.errorText();

    // This has to come before m_done is set, or deliver() would drop these lines. Standard
    // output's remainder goes ahead of the error status lines.
    deliver(last);
    m_done = true;
    auto onDone = std::move(m_onDone);
    m_onLine = nullptr;
    if (onDone) onDone(ending);
    // Deletion is deferred because this often runs inside a signal from one of the object's own
    // timers or notifiers.
    deleteLater();
}

}  // namespace velmor
