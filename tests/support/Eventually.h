#pragma once
// Polls a condition until it holds or a generous deadline passes, for tests without an event loop
// (the helper's, on its own threads); a loaded CI machine may take many seconds. Qt tests wait
// with VELMOR_WAIT_TRUE instead.

#include <chrono>
#include <thread>

namespace velmor::test {

template <class Done>
bool eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Polled: the state belongs to threads that signal nothing a test could wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace velmor::test
