#pragma once
// The application's desktop: the clipboard is Qt's; processes come from /proc; a window is raised
// through the window manager's EWMH activation request, which only X11 (and XWayland) offers.
// Elsewhere raiseWindowOf answers false and callers fall back as when no window is found.

#include "Velmor/board/HostDesktop.h"

namespace velmor {

class SystemHostDesktop : public HostDesktop {
public:
    bool raiseWindowOf(int pid) override;
    void putOnClipboard(const std::string& text) override;
    std::optional<int> runningProcess(const std::vector<std::string>& names) override;
};

}  // namespace velmor
