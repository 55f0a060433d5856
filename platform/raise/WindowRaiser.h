#pragma once
// Brings another program's window to the front: the top-level window that a process owns is
// raised and activated through the window manager. Main thread only.

#include <memory>

namespace velmor {

class WindowRaiser {
public:
    virtual ~WindowRaiser() = default;
    // Raises the newest top-level window of `pid`; false when the process has none that can be
    // reached or the desktop takes no such request.
    virtual bool raiseWindowOf(int pid) = 0;
};

std::unique_ptr<WindowRaiser> makeWindowRaiser();

}  // namespace velmor
