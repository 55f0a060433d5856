#include "Velmor/chatview/VelmorUntilFired.h"

#include <QVBoxLayout>
#include <algorithm>

#include "Velmor/chatview/VelmorRemindersSeen.h"
#include "Velmor/schedule/VelmorScheduler.h"

namespace velmor {
namespace {

const VelmorScheduledJob* listedJob(const std::vector<VelmorScheduledJob>& jobs, const std::string& name) {
    auto it =
        std::find_if(jobs.begin(), jobs.end(), [&](const VelmorScheduledJob& j) { return j.name == name; });
    return it == jobs.end() ? nullptr : &*it;
}

}  // namespace

bool VelmorUntilFired::fired(const std::string& name, const std::vector<VelmorScheduledJob>& jobs,
                             bool loaded, bool seenBefore) {
    const VelmorScheduledJob* job = listedJob(jobs, name);
    if (job && job->done) return *job->done;
    // Until the list has been read, only a listed job's own mark can tell.
    return seenBefore && loaded;
}

VelmorUntilFired::VelmorUntilFired(std::string name, bool active, QWidget* content,
                                   VelmorScheduler* scheduler, VelmorRemindersSeen* seen, QWidget* parent)
    : QWidget(parent),
      m_name(std::move(name)),
      m_content(content),
      m_scheduler(scheduler),
      m_seen(seen),
      m_watching(active && !m_name.empty() && scheduler && seen) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(content);
    if (!m_watching) return;
    connect(m_scheduler, &VelmorScheduler::changed, this, &VelmorUntilFired::sync);
    sync();
}

void VelmorUntilFired::sync() {
    const bool listed = listedJob(m_scheduler->jobs(), m_name) != nullptr;
    // Recorded when it comes on screen listed, and each time it comes to be listed.
    if (listed && !m_listed) m_seen->add(m_name);
    m_listed = listed;
    const bool gone = fired(m_name, m_scheduler->jobs(), m_scheduler->loaded(), m_seen->holds(m_name));
    // A fired reminder's card takes no room at all. The content is hidden, not the wrapper, so that
    // a wrapper made before it has a parent never shows as a window of its own.
    m_content->setVisible(!gone);
}

}  // namespace velmor
