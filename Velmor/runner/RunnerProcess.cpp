#include "Velmor/runner/RunnerProcess.h"

#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "Velmor/runner/VelmorRunHandle.h"

extern char** environ;

namespace velmor {

namespace {

constexpr std::size_t kReadChunk = 65536;
// One notifier activation reads at most this much, so a flood cannot hold the main thread.
constexpr std::size_t kReadPerWake = 1024 * 1024;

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
        if (!m_exited && m_pid > 0) ::kill(-m_pid, SIGKILL);
    });
}

RunnerProcess::~RunnerProcess() {
    m_outFd.reset();
    m_errFd.reset();
    m_inFd.reset();
    m_pidfd.reset();
    // A run dropped before its exit is reaped if it has ended; otherwise the kernel's init reaps it
    // after we quit.
    if (!m_exited && m_pid > 0) ::waitpid(m_pid, nullptr, WNOHANG);
}

void RunnerProcess::launch(const std::string& program, const std::vector<std::string>& args,
                           std::optional<std::string> input, RunnerLineCallback onLine,
                           RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle,
                           const RunnerEnvironment& extra) {
    auto* run = new RunnerProcess(std::move(onLine), std::move(onDone));
    if (input) run->m_input = std::move(*input);
    if (!run->spawn(program, args, input.has_value(), extra)) {
        run->m_exit = VelmorRunnerEnding::Exit{VelmorRunnerEnding::Exit::Kind::NotStarted, 0};
        run->m_exited = true;
        QTimer::singleShot(0, run, &RunnerProcess::finishRun);
    }
    if (handle) handle->attach(run);
}

bool RunnerProcess::spawn(const std::string& program, const std::vector<std::string>& args, bool withInput,
                          const RunnerEnvironment& extra) {
    // [0] reads, [1] writes.
    UniqueFd outPipe[2], errPipe[2], inPipe[2];
    auto makePipe = [](UniqueFd(&ends)[2]) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        ends[0].reset(fds[0]);
        ends[1].reset(fds[1]);
        return true;
    };
    if (!makePipe(outPipe) || !makePipe(errPipe) || (withInput && !makePipe(inPipe))) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0].get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1].get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1].get(), STDERR_FILENO);
    // Whatever else the app holds, with or without close-on-exec, stays out of the run.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The run's own entries replace the application's of the same name.
    std::vector<char*> envp;
    auto named = [](const char* entry, const std::string& over) {
        auto eq = over.find('=');
        return eq != std::string::npos && std::strncmp(entry, over.c_str(), eq + 1) == 0;
    };
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const auto& over : extra) replaced = replaced || named(*e, over);
        if (!replaced) envp.push_back(*e);
    }
    for (const auto& over : extra) envp.push_back(const_cast<char*>(over.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    m_pid = pid;

    // Our copies of the child's ends go now, so end of file comes when the runner's side closes.
    outPipe[1].reset();
    errPipe[1].reset();
    inPipe[0].reset();
    m_outFd = std::move(outPipe[0]);
    m_errFd = std::move(errPipe[0]);
    m_inFd = std::move(inPipe[1]);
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

    m_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (m_pidfd.valid()) {
        ::fcntl(m_pidfd.get(), F_SETFD, FD_CLOEXEC);
        m_exitNote = new QSocketNotifier(m_pidfd.get(), QSocketNotifier::Read, this);
        connect(m_exitNote, &QSocketNotifier::activated, this, &RunnerProcess::childExited);
    } else {
        // No pidfd (a kernel before 5.3): the exit is noticed when both pipes close.
        m_pidfd.reset();
    }
    return true;
}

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
    std::string().swap(m_input);
}

void RunnerProcess::deliver(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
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
        delete m_outNote;
        m_outNote = nullptr;
        m_outFd.reset();
        if (m_exited && !m_errFd.valid())
            finishRun();
        else if (!m_pidfd.valid() && !m_errFd.valid())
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
        else if (!m_pidfd.valid() && !m_outFd.valid())
            childExited();
        return;
    }
}

void RunnerProcess::childExited() {
    if (m_exited) return;
    int st = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &st, m_pidfd.valid() ? WNOHANG : 0);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return;  // woken early; the pidfd will fire again
    delete m_exitNote;
    m_exitNote = nullptr;
    m_pidfd.reset();
    m_exited = true;
    m_killTimer.stop();
    using Kind = VelmorRunnerEnding::Exit::Kind;
    if (got < 0)
        m_exit = VelmorRunnerEnding::Exit{Kind::Exited, 1};
    else if (WIFSIGNALED(st))
        m_exit = VelmorRunnerEnding::Exit{Kind::Signalled, WTERMSIG(st)};
    else
        m_exit = VelmorRunnerEnding::Exit{Kind::Exited, WEXITSTATUS(st)};
    // The input is no longer wanted.
    if (m_inNote) {
        delete m_inNote;
        m_inNote = nullptr;
    }
    m_inFd.reset();
    if (!m_outFd.valid() && !m_errFd.valid()) {
        finishRun();
        return;
    }
    const auto first = VelmorRunnerEnding::statusOf(m_exit, {});
    const bool signalled = first == 130 || first == 137 || first == 143;
    m_grace.start(signalled ? kSignalGraceMs : kExitGraceMs);
}

void RunnerProcess::stop() {
    if (m_exited || m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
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

    deliver(last);
    m_done = true;
    auto onDone = std::move(m_onDone);
    m_onLine = nullptr;
    if (onDone) onDone(ending);
    deleteLater();
}

}  // namespace velmor
