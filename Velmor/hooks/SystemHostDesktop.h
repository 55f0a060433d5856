#pragma once
// The application's desktop: the clipboard is Qt's; processes come from /proc. Raising another
// application's window needs a window-manager request that is not built, so raiseWindowOf answers
// false and the callers fall back as they would when no window is found.

#include "Velmor/hooks/HostDesktop.h"

namespace velmor {

class SystemHostDesktop : public HostDesktop {
public:
    bool raiseWindowOf(int pid) override;
    void putOnClipboard(const std::string& text) override;
    std::optional<int> runningProcess(const std::vector<std::string>& names) override;
};

}  // namespace velmor
