#pragma once
// The application's desktop: the clipboard is Qt's; processes come from /proc; windows are raised
// by the platform's window raiser. Where that cannot reach a window raiseWindowOf answers false and
// callers fall back as when no window is found.

#include <memory>

#include "Velmor/board/HostDesktop.h"
#include "platform/raise/WindowRaiser.h"

namespace velmor {

class SystemHostDesktop : public HostDesktop {
public:
    explicit SystemHostDesktop(std::unique_ptr<WindowRaiser> raiser) : m_raiser(std::move(raiser)) {}

    bool raiseWindowOf(int pid) override;
    void putOnClipboard(const std::string& text) override;
    std::optional<int> runningProcess(const std::vector<std::string>& names) override;

private:
    std::unique_ptr<WindowRaiser> m_raiser;
};

}  // namespace velmor
