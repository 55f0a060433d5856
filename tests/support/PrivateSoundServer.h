#pragma once
// A PulseAudio server of the test's own: its runtime folder and home are private temporary folders,
// its devices a null sink and, as the default input, a source that hears the sink, and PULSE_SERVER points
// this process (and Qt's audio) at it, never at the account's own server. speak() has espeak-ng say a
// sentence into the sink, so the input hears it. The server ends with the fixture, or with this
// process if it dies first. Needs pulseaudio, pulseaudio-utils and espeak-ng.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace velmor::test {

class PrivateSoundServer {
public:
    static constexpr const char* kSink = "velmor_test";
    static constexpr const char* kInput = "velmor_test_input";

    PrivateSoundServer() : m_folder("velmor-sound") {
        namespace fs = std::filesystem;
        m_runtime = m_folder.path() + "/run";
        m_home = m_folder.path() + "/home";
        fs::create_directories(m_runtime);
        fs::create_directories(m_home);
        ::chmod(m_runtime.c_str(), 0700);
        m_socket = m_runtime + "/native";
        m_server = spawn(
            {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr", "--log-level=error", "-L",
             std::string("module-null-sink sink_name=") + kSink,
             // A monitor is no input for Qt: a source remapped from it is.
             "-L", std::string("module-remap-source source_name=") + kInput + " master=" + kSink + ".monitor",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket},
            true);
        ::setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        // This process's own sound client keeps its cookie here, not in the account's home.
        ::setenv("PULSE_COOKIE", (m_home + "/cookie").c_str(), 1);
        if (!eventually([&] { return run({"pactl", "info"}) == 0; }))
            throw std::runtime_error("pulseaudio never answered");
        if (run({"pactl", "set-default-source", kInput}) != 0) throw std::runtime_error("no default input");
    }

    ~PrivateSoundServer() {
        finishSpeaking();
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("PULSE_COOKIE");
        end(m_server);
    }

    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    const std::string& folder() const { return m_folder.path(); }

    // Writes the sentence as a WAV file (espeak-ng's own rate) and starts playing it into the sink.
    void speak(const std::string& sentence, const std::string& voice = "en-us+klatt") {
        const std::string wav = m_folder.path() + "/speech.wav";
        if (run({"espeak-ng", "-v", voice, "-s", "120", "-g", "8", "-w", wav, sentence}) != 0)
            throw std::runtime_error("espeak-ng did not speak");
        finishSpeaking();
        m_player = spawn({"paplay", "-d", kSink, wav}, false);
    }

    // Waits until the sentence has been played.
    void finishSpeaking() {
        if (m_player > 0) ::waitpid(m_player, nullptr, 0);
        m_player = -1;
    }

    // Runs a program with the server's environment and gives its exit status.
    int run(const std::vector<std::string>& args) {
        const pid_t pid = spawn(args, false);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t spawn(const std::vector<std::string>& args, bool endWithUs) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            for (const char* own : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=",
                                    "DBUS_SESSION_BUS_ADDRESS=", "PULSE_SERVER=", "DISPLAY="})
                if (kv.rfind(own, 0) == 0) goto skip;
            env.push_back(kv);
        skip:;
        }
        env.push_back("HOME=" + m_home);
        env.push_back("XDG_RUNTIME_DIR=" + m_runtime);
        env.push_back("XDG_CONFIG_HOME=" + m_home + "/.config");
        // No session bus to start or reach, and no X display to take one from.
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_runtime + "/no-bus");
        env.push_back("PULSE_SERVER=unix:" + m_socket);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (endWithUs) {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (::getppid() != parent) ::_exit(1);
            }
            if (!endWithUs) {
                // Quiet helpers: their chatter is not the test's.
                if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
            }
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    static void end(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        if (!eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, std::chrono::seconds(20))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    TempFolder m_folder;
    std::string m_runtime, m_home, m_socket;
    pid_t m_server = -1;
    pid_t m_player = -1;
};

}  // namespace velmor::test
