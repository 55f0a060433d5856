#pragma once
// What bringing a session forward needs of the desktop, behind one small interface so that the
// host logic can be tested with a fake. All calls on the main thread.

#include <optional>
#include <string>
#include <vector>

namespace velmor {

class HostDesktop {
public:
    virtual ~HostDesktop() = default;
    // Raises a top-level window of the process; false when the desktop allows no such request.
    virtual bool raiseWindowOf(int pid) = 0;
    virtual void putOnClipboard(const std::string& text) = 0;
    // The pid of a running process of this user with one of the names, tried in the given order.
    virtual std::optional<int> runningProcess(const std::vector<std::string>& names) = 0;
};

}  // namespace velmor
