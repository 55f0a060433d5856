/*
 * Passes a stop request to the attached process whichever comes first: stop() records the request,
 * and attach() replays it on a late process.
 */
#include "Velmor/runner/VelmorRunHandle.h"

#include "Velmor/runner/RunnerProcess.h"

namespace velmor {

void VelmorRunHandle::stop() {
    if (m_stopAsked) return;
    m_stopAsked = true;
    if (m_process) m_process->stop();
}

pid_t VelmorRunHandle::processGroup() const {
    return m_process ? m_process->processGroup() : 0;
}

void VelmorRunHandle::attach(RunnerProcess* process) {
    m_process = process;
    m_attached = true;
    if (m_stopAsked && m_process) m_process->stop();
}

}  // namespace velmor
