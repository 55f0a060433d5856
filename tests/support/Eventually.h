#pragma once
// Polls a condition until it holds or a generous deadline passes, for tests without an event loop
// (the helper's, on its own threads); a loaded CI machine may take many seconds. Qt tests wait
// with VELMOR_WAIT_TRUE instead.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace velmor::test {

// True once `done` holds; false when `limit` passed first.
template <class Done>
bool eventually(Done done, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Polled: the state belongs to threads that signal nothing a test could wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True while thread `tid` of this process sleeps in the kernel (a blocking read, accept or wait): a
// test that acts on another thread's pending call waits for this before it acts.
inline bool sleepingInKernel(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace velmor::test
