/*
 * Keeps the stop state of one run at a time in a shared handle and logs a stop before passing it
 * on. stop() does nothing once the handle reports that a stop was asked.
 */
#include "Velmor/runner/VelmorStoppableRun.h"

#include "Velmor/core/AppLog.h"
#include "Velmor/runner/VelmorRunHandle.h"

namespace velmor {

VelmorStoppableRun::VelmorStoppableRun(std::string label, std::function<void(const std::string&)> log)
    : m_label(std::move(label)), m_log(std::move(log)), m_handle(std::make_shared<VelmorRunHandle>()) {
    if (!m_log) m_log = [](const std::string& text) { appendAppLog(text); };
}

void VelmorStoppableRun::reset() {
    // A new handle clears the stop state for the next run; holders of the old one keep it.
    m_handle = std::make_shared<VelmorRunHandle>();
}

bool VelmorStoppableRun::stopAsked() const {
    return m_handle->stopAsked();
}

void VelmorStoppableRun::stop() {
    if (m_handle->stopAsked()) return;
    const auto group = m_handle->processGroup();
    m_log("Velmor " + m_label + ": stop " +
          (group > 0 ? "process group " + std::to_string(group) : std::string("before the run started")));
    m_handle->stop();
}

}  // namespace velmor
