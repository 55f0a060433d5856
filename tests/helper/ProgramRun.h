#pragma once
// Runs the built velmor-helper (or another built program) as a child process with a chosen
// environment and standard input, for the tests of its command line and of `run`.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "VelmorBuildPaths.h"
#include "tests/support/Eventually.h"

namespace velmor::testing {

inline std::string helperProgram() {
    return std::string(VELMOR_BIN_DIR) + "/velmor-helper";
}

inline std::string guardHookProgram() {
    return std::string(VELMOR_BIN_DIR) + "/velmor-guard-hook";
}

class ProgramRun {
public:
    // Starts the program; `input` is written to its stdin, which stays open when `keepInput`. With
    // `stdinFile`, that descriptor is its stdin instead (its offset shows what was read).
    ProgramRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::string& input = "", bool keepInput = false, int stdinFile = -1,
               std::string program = helperProgram()) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        argv.push_back(program.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        // A child that exits before reading its input must cost this process an EPIPE, not its life.
        static const bool pipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
        (void)pipeIgnored;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(stdinFile >= 0 ? stdinFile : in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
        }
        if (keepInput)
            m_in = in[1];
        else
            ::close(in[1]);
    }
    ~ProgramRun() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err})
            if (fd >= 0) ::close(fd);
    }

    pid_t pid() const { return m_pid; }
    void closeInput() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // The exit status (128 + n for signal n), or nothing when it did not end in time.
    std::optional<int> wait(double seconds) {
        // Its pipes are read meanwhile, so a child writing much never blocks on a full one.
        test::eventually(
            [&] {
                drain();
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                drain();
                return true;
            },
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds)));
        return m_status;
    }
    const std::string& out() {
        drain();
        return m_outText;
    }
    const std::string& err() {
        drain();
        return m_errText;
    }

private:
    void drain() {
        for (auto [fd, text] : {std::pair{m_out, &m_outText}, std::pair{m_err, &m_errText}}) {
            if (fd < 0) continue;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                char buffer[4096];
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                text->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::optional<int> m_status;
    std::string m_outText, m_errText;
};

}  // namespace velmor::testing
