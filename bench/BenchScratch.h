#pragma once
// Scratch folders of one benchmark run, all under /tmp/velmor-bench-<name>-<pid>: removed when the
// run exits, also after a benchmark failed or when it is interrupted (SIGINT, SIGTERM, SIGHUP);
// folders of runs that died otherwise (their process is gone) are removed at the next start of the
// same benchmark.

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmor::bench {

inline std::string& benchScratchRoot() {
    static std::string root;
    return root;
}

inline void removeBenchScratch() {
    std::error_code ec;
    if (!benchScratchRoot().empty()) std::filesystem::remove_all(benchScratchRoot(), ec);
}

// The run's folder for `name` (made empty); `bench` names the benchmark program.
inline std::string benchScratch(const std::string& bench, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (benchScratchRoot().empty()) {
        const fs::path tmp = fs::temp_directory_path();
        const std::string prefix = "velmor-bench-" + bench + "-";
        for (const auto& entry : fs::directory_iterator(tmp, ec)) {
            const std::string leaf = entry.path().filename().string();
            if (leaf.rfind(prefix, 0) != 0) continue;
            const long pid = std::strtol(leaf.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), ec);
        }
        benchScratchRoot() = (tmp / (prefix + std::to_string(::getpid()))).string();
        std::atexit(removeBenchScratch);
        // Interrupted runs clean up too.
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = [](int number) {
                // A copy or git the benchmark started would go on writing into the folder: it
                // finishes its step first.
                for (;;) {
                    const pid_t reaped = ::waitpid(-1, nullptr, 0);
                    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
                    break;
                }
                removeBenchScratch();
                ::signal(number, SIG_DFL);
                ::raise(number);
            };
            ::sigaction(signal, &action, nullptr);
        }
    }
    const fs::path path = fs::path(benchScratchRoot()) / name;
    fs::remove_all(path, ec);
    fs::create_directories(path);
    return path.string();
}

}  // namespace velmor::bench
