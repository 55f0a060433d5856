// Whole runs of velmor-hook, from process start to exit, as Claude Code makes them for every hook
// event: a PostToolUse event (no reply awaited) with the application's socket present and absent,
// against a minimal C program that only connects and writes one line. Target: median under 2 ms
// and within 1.5 times the floor. Each benchmark's median_ms is the median of single runs; the
// verdict printed at the end uses BM_Interleaved, whose runs alternate between the programs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include "VelmorBuildPaths.h"

namespace {

namespace fs = std::filesystem;

// posix_spawn searches no PATH, so both programs are named by their full place under the build's
// binary folder.
const std::string kHook = std::string(VELMOR_BIN_DIR) + "/velmor-hook";
const std::string kFloor = std::string(VELMOR_BIN_DIR) + "/bench-support/hook-relay-floor";

// A PostToolUse event of a typical size.
std::string sampleEvent() {
    // One JSON object without a closing newline. The 1500 filler characters in stdout bring it to
    // about 2 KB.
    return R"({"session_id":"5b7c1d3e-0f2a-4c8b-9e6d-1a2b3c4d5e6f",)"
           R"("transcript_path":"/home/u/.claude/projects/)"
           R"(-home-u-src-app/5b7c1d3e-0f2a-4c8b-9e6d-1a2b3c4d5e6f.jsonl","cwd":"/home/u/src/app",)"
           R"("permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":)"
           R"({"command":"git status --short && make -j8 test","description":"Build and run the tests"},)"
           R"("tool_response":{"stdout":")" +
           std::string(1500, 'o') +
           R"(","stderr":"","interrupted":false,"isImage":false},"tool_use_id":"toolu_01ABC"})";
}

// The folders, the event file and a listener that drains every connection.
class Stage {
public:
    // The socket is bound and listening before the thread starts and before the constructor
    // returns, so the first run can connect at once; a connection made before accept4 is reached
    // waits in the backlog.
    Stage() {
        // mkdtemp writes the folder's name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/velmor-bench-XXXXXX";
        m_root = ::mkdtemp(tmpl);
        m_present = m_root + "/present";
        m_absent = m_root + "/absent";
        // Only the present folder gets velmor/velmor.sock. The absent one stays empty, so a
        // program pointed at it finds no socket there.
        fs::create_directories(m_present + "/velmor");
        fs::create_directories(m_absent);
        ::chmod(m_present.c_str(), 0700);
        ::chmod(m_absent.c_str(), 0700);
        m_eventFile = m_root + "/event.json";
        std::ofstream(m_eventFile) << sampleEvent();
        m_socket = m_present + "/velmor/velmor.sock";
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path is 51 characters long, which with its terminator fits the 108 bytes Linux gives
        // sun_path. A longer root or folder name has to stay within that.
        std::strcpy(addr.sun_path, m_socket.c_str());
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 128);
        // Connections are served one after another and what they send is thrown away. Reading on
        // to end of file keeps a writer from blocking on a full socket buffer.
        m_thread = std::thread([this] {
            char buf[65536];
            for (;;) {
                const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                // The loop's only way out: accept4 fails once the destructor has shut the listener
                // down.
                if (c < 0) return;
                while (::read(c, buf, sizeof buf) > 0) {
                }
                ::close(c);
            }
        });
    }
    ~Stage() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        // The shutdown above wakes the thread from accept4, so this join returns. Without the
        // join, destroying a joinable std::thread would terminate the process.
        m_thread.join();
        fs::remove_all(m_root);
    }
    const std::string& present() const { return m_present; }
    const std::string& absent() const { return m_absent; }
    const std::string& eventFile() const { return m_eventFile; }
    const std::string& socketPath() const { return m_socket; }

private:
    std::string m_root, m_present, m_absent, m_eventFile, m_socket;
    int m_listener = -1;
    std::thread m_thread;
};

// Built on the first call. Each benchmark makes that call before its timing loop, so folders, file
// and thread are not part of any measured run.
Stage& stage() {
    static Stage s;
    return s;
}

// Keyed by the names main looks up. BM_Interleaved writes the same "floor", "present" and "absent"
// keys as the single benchmarks and so replaces their values when it runs after them.
std::map<std::string, double>& medians() {
    static std::map<std::string, double> m;
    return m;
}

// Processor time of the last run (user and system), in ms: on a loaded machine the wall time is
// mostly waiting for a core, this is the work itself.
double& lastCpuMs() {
    // Overwritten by every runOnce, so a caller must read it before starting the next run.
    static double ms = 0;
    return ms;
}

// One run of `program` with the event on standard input; wall time from spawn to reaped exit.
double runOnce(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    // Actions, arguments and environment are all prepared before the clock is read, so only spawn,
    // run and reaping are timed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the file itself, so each run reads the event from its first byte.
    posix_spawn_file_actions_addopen(&actions, 0, stage().eventFile().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // The pointers are taken only once argStrings is complete: adding a string later could move
    // the others and leave argv dangling.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets exactly these variables and nothing from the bench's own environment. The
    // copy is there because envp needs writable char pointers.
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // Cleared first, so a failed spawn leaves 0 here and not the previous run's figure.
    lastCpuMs() = 0;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        // wait4 reports the usage of this child, where getrusage with RUSAGE_CHILDREN would add up
        // all runs so far.
        rusage usage{};
        ::wait4(pid, nullptr, 0, &usage);
        // Seconds times 1000 plus microseconds over 1000: 1,200 us of user and 300 us of system
        // time give 1.5 ms.
        lastCpuMs() = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void measure(benchmark::State& state, const std::string& name, const std::string& program,
             const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<double> runs;
    for (auto _ : state) runs.push_back(runOnce(program, args, env));
    std::sort(runs.begin(), runs.end());
    // For an even count this is the upper of the two middle values: with 300 runs, index 150, the
    // 151st smallest.
    const double median = runs.empty() ? 0 : runs[runs.size() / 2];
    medians()[name] = median;
    state.counters["median_ms"] = median;
    // With 300 runs this is index 270. The division rounds down, so the index stays below the
    // size.
    state.counters["p90_ms"] = runs.empty() ? 0 : runs[runs.size() * 9 / 10];
}

void BM_RelaySocketPresent(benchmark::State& state) {
    measure(state, "present", kHook, {}, {"XDG_RUNTIME_DIR=" + stage().present(), "TERM_PROGRAM=xterm"});
}
void BM_RelaySocketAbsent(benchmark::State& state) {
    measure(state, "absent", kHook, {}, {"XDG_RUNTIME_DIR=" + stage().absent(), "TERM_PROGRAM=xterm"});
}
// The floor takes the socket's path as its argument and needs no environment. It is given the
// event on standard input like the hook but never reads it.
void BM_FloorConnectAndWrite(benchmark::State& state) {
    measure(state, "floor", kFloor, {stage().socketPath()}, {});
}

// The three in turn, so that all see the same load on the machine; the verdict comes from here.
void BM_Interleaved(benchmark::State& state) {
    std::vector<double> floor, present, absent, floorCpu, presentCpu, absentCpu;
    const std::vector<std::string> presentEnv = {"XDG_RUNTIME_DIR=" + stage().present(),
                                                 "TERM_PROGRAM=xterm"};
    const std::vector<std::string> absentEnv = {"XDG_RUNTIME_DIR=" + stage().absent(), "TERM_PROGRAM=xterm"};
    for (auto _ : state) {
        floor.push_back(runOnce(kFloor, {stage().socketPath()}, {}));
        floorCpu.push_back(lastCpuMs());
        present.push_back(runOnce(kHook, {}, presentEnv));
        presentCpu.push_back(lastCpuMs());
        absent.push_back(runOnce(kHook, {}, absentEnv));
        absentCpu.push_back(lastCpuMs());
    }
    // Sorts the caller's vector in place, so afterwards a wall time and a processor time at the
    // same index need not belong to the same run.
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    medians()["floor"] = median(floor);
    medians()["present"] = median(present);
    medians()["absent"] = median(absent);
    medians()["floor cpu"] = median(floorCpu);
    medians()["present cpu"] = median(presentCpu);
    medians()["absent cpu"] = median(absentCpu);
    state.counters["floor_ms"] = medians()["floor"];
    state.counters["present_ms"] = medians()["present"];
    state.counters["absent_ms"] = medians()["absent"];
}

// A fixed count makes the library run each body with 300 iterations instead of searching for a
// number. BM_Interleaved is registered last, so by default its medians are the ones left for main.
BENCHMARK(BM_FloorConnectAndWrite)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_RelaySocketPresent)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_RelaySocketAbsent)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& m = medians();
    // A benchmark filter can leave the floor out. count is asked first because operator[] would
    // insert a zero, and the second test keeps the division sound.
    if (m.count("floor") && m["floor"] > 0) {
        for (const char* name : {"present", "absent"}) {
            if (!m.count(name)) continue;
            // A floor of 0.8 ms and a median of 1.1 ms give 1.375, which meets both targets.
            const double ratio = m[name] / m["floor"];
            std::printf(
                "relay, socket %-7s median %.3f ms (target < 2 ms: %s), floor %.3f ms, ratio %.2f "
                "(target <= 1.50: %s)\n",
                name, m[name], m[name] < 2.0 ? "met" : "NOT met", m["floor"], ratio,
                ratio <= 1.5 ? "met" : "NOT met");
        }
    }
    // Only BM_Interleaved fills the "cpu" keys, and it fills all three together, so testing one is
    // enough.
    if (m.count("floor cpu") && m["floor cpu"] > 0)
        std::printf(
            "processor time per run (median): socket present %.3f ms (%.2fx the floor), absent %.3f ms "
            "(%.2fx), floor %.3f ms\n",
            m["present cpu"], m["present cpu"] / m["floor cpu"], m["absent cpu"],
            m["absent cpu"] / m["floor cpu"], m["floor cpu"]);
    // A missed target is only printed; the exit status stays 0.
    return 0;
}
