// The helper's wake-ups at rest, as the application leaves it: the built velmor-helper started
// with a private home and runtime folder, its launch secret on stdin, paired on the application's
// socket by this program (which then only reads what the helper pushes), let settle, then watched.
// Prints one JSON line: wake-ups a minute (context switches of every thread, from
// /proc/PID/task/*/status) for the whole helper and summed per thread name. Which wait a wake-up
// came from shows under strace (timerfd_settime, epoll_wait) of the helper while it runs. The
// application and its helper together under Xvfb are measured by tools/app-idle-cost.py.
//
//   HelperIdleBench [seconds=60] [settle=5] [helper=<this program's folder>/../velmor-helper]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/files/WriteAll.h"
#include "shared/link/HelperHandshake.h"
#include "shared/link/LaunchSecret.h"
#include "shared/link/SocketListener.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmor;

struct ThreadCount {
    std::string name;
    long long switches = 0;
};

// Every live thread of `pid`: its name and context switches so far.
std::map<std::string, ThreadCount> threadsOf(pid_t pid) {
    std::map<std::string, ThreadCount> out;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(entry.path() / "status");
        ThreadCount count;
        std::string line;
        while (std::getline(in, line)) {
            auto tab = line.find(":\t");
            if (tab == std::string::npos) continue;
            std::string key = line.substr(0, tab), value = line.substr(tab + 2);
            if (key == "Name") count.name = value;
            if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches")
                count.switches += std::atoll(value.c_str());
        }
        out[entry.path().filename().string()] = count;
    }
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const double settle = argc > 2 ? std::atof(argv[2]) : 5;
    const fs::path helper =
        argc > 3 ? fs::path(argv[3])
                 : fs::canonical("/proc/self/exe").parent_path().parent_path() / "velmor-helper";

    char scratch[] = "/tmp/velmor-helper-idle-XXXXXX";
    if (!::mkdtemp(scratch)) return 1;
    const fs::path root = scratch;
    const fs::path home = root / "home", runtime = root / "run";
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / ".local/state");
    fs::create_directories(home / ".config");
    fs::create_directories(runtime / "velmor");
    fs::permissions(runtime, fs::perms::owner_all);
    fs::permissions(runtime / "velmor", fs::perms::owner_all);
    const std::string socketPath = (runtime / "velmor" / "velmor-helper.sock").string();

    auto listener = SocketListener::open(socketPath);
    if (!listener) {
        std::fprintf(stderr, "HelperIdleBench: cannot listen on %s\n", socketPath.c_str());
        return 1;
    }
    // The environment the application gives its helper, in the private home.
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "PATH=/usr/bin:/bin",
                                    "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                    "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                    "XDG_CONFIG_HOME=" + (home / ".config").string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = helper.string(), run = "run", socketFlag = "--socket", socketArg = socketPath;
    std::vector<char*> args = {program.data(), run.data(), socketFlag.data(), socketArg.data(), nullptr};

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
        std::fprintf(stderr, "HelperIdleBench: cannot start %s\n", program.c_str());
        return 1;
    }
    const LaunchSecret secret = LaunchSecret::generate();
    (void)writeAll(in[1], secret.stdinLine() + "\n");
    ::close(in[1]);

    int status = 1;
    auto accepted = listener.value()->accept(10'000);
    std::shared_ptr<HelperChannel> channel = accepted ? accepted.value() : nullptr;
    if (channel && HelperHandshake::answer(*channel, secret)) {
        // The application reads every push; so does this program, on a thread of its own.
        std::thread reader([channel] {
            while (channel->receive(86'400)) {
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));  // start-up settles
        auto before = threadsOf(pid);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the watch itself
        auto after = threadsOf(pid);
        const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long long total = 0;
        std::map<std::string, long long> byName;
        for (const auto& [tid, now] : after) {
            auto was = before.find(tid);
            long long n = now.switches - (was == before.end() ? 0 : was->second.switches);
            total += n;
            byName[now.name] += n;
        }
        std::ostringstream line;
        line << "{\"seconds\":" << seconds << ",\"wakeups_per_min\":" << std::llround(total * 60 / span)
             << ",\"threads\":{";
        bool first = true;
        for (const auto& [name, n] : byName) {
            line << (first ? "" : ",") << quoted(name) << ":" << std::llround(n * 60 / span);
            first = false;
        }
        line << "}}";
        std::printf("%s\n", line.str().c_str());
        status = 0;
        channel->shutDown();
        reader.join();
    } else {
        std::fprintf(stderr, "HelperIdleBench: the helper did not pair\n");
    }
    ::kill(pid, SIGTERM);
    int ended = 0;
    ::waitpid(pid, &ended, 0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
