// Whole runs of `velmor-guard-hook guard`, as Claude Code makes one before every tool call: the hook
// process, its check child, the shim handshake, the request and the helper's decision through its
// own guard book, against a running shim door in this process. Beside it, a C floor that spawns one child
// doing one Unix-socket round trip. Target: median under 8 ms and within 3 times the floor; the verdict
// printed at the end uses BM_Interleaved, whose runs alternate between the two programs.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VelmorBuildPaths.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

const std::string kHelper = std::string(VELMOR_BIN_DIR) + "/velmor-helper";
// The program the hook lines name.
const std::string kGuard = std::string(VELMOR_BIN_DIR) + "/velmor-guard-hook";
const std::string kFloor = std::string(VELMOR_BIN_DIR) + "/bench-support/guard-hook-floor";
const std::string kSession = "0123456789abcdef0123456789abcdef";

// The helper's own book, so each run includes the helper-side decision; no safety copy is asked
// for a command that writes nothing.
class NoCopies final : public SnapshotStore {
public:
    Status capture(const std::string&, const std::string&) override { return Status::ok(); }
};

// A shim door with one session's key, the run's plugin folder, the hook input, and an echo socket
// for the floor.
class Stage {
public:
    Stage() {
        char tmpl[] = "/tmp/velmor-guard-bench-XXXXXX";
        m_root = ::mkdtemp(tmpl);
        auto log = std::make_shared<HelperLog>(m_root + "/logs");
        auto book = std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); },
                                                       std::make_shared<NoCopies>(),
                                                       std::make_shared<FileProjectStore>());
        GuardSetup setup;
        setup.home = m_root + "/home";
        book->open(kSession, setup);
        book->canary(kSession);
        m_door = ShimDoor::open(m_root + "/helper", log, book, nullptr).value();
        m_door->start();
        m_door->issue(kSession);
        m_plugin = m_root + "/plugin";
        fs::create_directories(m_plugin);
        ::chmod(m_plugin.c_str(), 0700);
        GuardLocal local{
            kSession, m_root + "/helper", m_door->keyPath(kSession), {m_root + "/closed"}, {}, {}, false,
            180.0};
        auto files = ClaudeCodeGuard::files(kGuard, m_plugin, local);
        std::ofstream(m_plugin + "/guard.json") << files.files[2].second;
        ::chmod((m_plugin + "/guard.json").c_str(), 0600);
        m_sha = files.digest;
        m_input = m_root + "/input.json";
        std::ofstream(m_input)
            << R"({"session_id":"5b7c1d3e-0f2a-4c8b-9e6d-1a2b3c4d5e6f","cwd":"/home/u/src/app",)"
               R"("hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":)"
               R"({"command":"git status --short && make -j8 test","description":"Build and test"},)"
               R"("tool_use_id":"toolu_01ABC"})";
        m_echo = m_root + "/echo.sock";
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, m_echo.c_str());
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 128);
        m_thread = std::thread([this] {
            char buf[4096];
            for (;;) {
                const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                if (::read(c, buf, sizeof buf) > 0) (void)!::write(c, "{\"allow\":{}}\n", 13);
                ::close(c);
            }
        });
    }
    ~Stage() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
        m_door->close();
        fs::remove_all(m_root);
    }
    std::vector<std::string> hookArgs() const {
        return {"guard", "--plugin", m_plugin, "--local-sha", m_sha};
    }
    const std::string& input() const { return m_input; }
    const std::string& echo() const { return m_echo; }
    std::string out() const { return m_root + "/out"; }

private:
    std::string m_root, m_plugin, m_sha, m_input, m_echo;
    std::shared_ptr<ShimDoor> m_door;
    int m_listener = -1;
    std::thread m_thread;
};

Stage& stage() {
    static Stage s;
    return s;
}

std::map<std::string, double>& medians() {
    static std::map<std::string, double> m;
    return m;
}

int& lastStatus() {
    static int status = -1;
    return status;
}

// Processor time of the last run, its children included (user and system), in ms: on a loaded
// machine the wall time is mostly waiting for a core, this is the work itself.
double& lastCpuMs() {
    static double ms = 0;
    return ms;
}

double runOnce(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stage().input().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stage().out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    lastStatus() = -1;
    lastCpuMs() = 0;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp) == 0) {
        rusage usage{};
        ::wait4(pid, &lastStatus(), 0, &usage);
        lastCpuMs() = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The last run must have ended well with the helper's verdict: the command is one the guard hands
// on to Claude Code's own questions (nothing printed); a refusal means the hook measured a failure.
void checkDecision(benchmark::State& state) {
    std::ifstream out(stage().out());
    std::string printed((std::istreambuf_iterator<char>(out)), {});
    if (lastStatus() != 0 || printed.find("deny") != std::string::npos)
        state.SkipWithError(("the hook failed: \"" + printed + "\"").c_str());
}

void BM_GuardHook(benchmark::State& state) {
    std::vector<double> runs;
    for (auto _ : state) runs.push_back(runOnce(kGuard, stage().hookArgs()));
    medians()["guard"] = median(runs);
    state.counters["median_ms"] = medians()["guard"];
    checkDecision(state);
}

void BM_FloorSpawnAndRoundTrip(benchmark::State& state) {
    std::vector<double> runs;
    for (auto _ : state) runs.push_back(runOnce(kFloor, {stage().echo()}));
    medians()["floor"] = median(runs);
    state.counters["median_ms"] = medians()["floor"];
}

void BM_Interleaved(benchmark::State& state) {
    std::vector<double> floor, guard, floorCpu, guardCpu;
    for (auto _ : state) {
        floor.push_back(runOnce(kFloor, {stage().echo()}));
        floorCpu.push_back(lastCpuMs());
        guard.push_back(runOnce(kGuard, stage().hookArgs()));
        guardCpu.push_back(lastCpuMs());
    }
    checkDecision(state);
    medians()["floor"] = median(floor);
    medians()["guard"] = median(guard);
    medians()["floor cpu"] = median(floorCpu);
    medians()["guard cpu"] = median(guardCpu);
    state.counters["floor_ms"] = medians()["floor"];
    state.counters["guard_ms"] = medians()["guard"];
}

BENCHMARK(BM_FloorSpawnAndRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_GuardHook)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->Iterations(200);

// The resident size of an idle `run`, nothing hosted and no application to pair with, 2 s after its
// start, in KiB; 0 when it could not be read.
long idleResidentKiB() {
    char tmpl[] = "/tmp/velmor-idle-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    for (const char* sub : {"/data", "/state", "/run"}) ::mkdir((root + sub).c_str(), 0700);
    std::vector<std::string> env = {"HOME=" + root, "XDG_DATA_HOME=" + root + "/data",
                                    "XDG_STATE_HOME=" + root + "/state", "XDG_RUNTIME_DIR=" + root + "/run",
                                    "PATH=/usr/bin:/bin"};
    std::string secretFile = root + "/secret";
    std::ofstream(secretFile) << std::string(64, 'a') << "\n";
    std::vector<std::string> args = {kHelper, "run",      "--orphan-wait",
                                     "30",    "--socket", root + "/run/velmor-helper.sock"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, secretFile.c_str(), O_RDONLY, 0);
    pid_t pid = -1;
    long kib = 0;
    if (::posix_spawn(&pid, kHelper.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) kib = std::stol(line.substr(6));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    fs::remove_all(root);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& m = medians();
    if (m.count("floor") && m["floor"] > 0 && m.count("guard")) {
        const double ratio = m["guard"] / m["floor"];
        std::printf(
            "guard hook median %.3f ms (target < 8 ms: %s), floor %.3f ms, ratio %.2f (target <= 3.00: %s)\n",
            m["guard"], m["guard"] < 8.0 ? "met" : "NOT met", m["floor"], ratio,
            ratio <= 3.0 ? "met" : "NOT met");
    }
    if (m.count("floor cpu") && m["floor cpu"] > 0)
        std::printf("processor time per run (median): guard %.3f ms (%.2fx the floor), floor %.3f ms\n",
                    m["guard cpu"], m["guard cpu"] / m["floor cpu"], m["floor cpu"]);
    long kib = idleResidentKiB();
    std::printf("idle run resident %.1f MiB (target < 16 MiB: %s)\n", kib / 1024.0,
                kib > 0 && kib < 16 * 1024 ? "met" : "NOT met");
    return 0;
}
