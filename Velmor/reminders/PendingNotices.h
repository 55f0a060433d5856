#pragma once
// The notice centre of the running application: pending notices wait here, one timer each, and
// when one is due it is offered to the presenter (`arrived`); a banner goes to the desktop's
// notification server. Due times are wall-clock: a timer on the monotonic clock does not count a
// suspend, so `rearm` after every wake sets each timer again from the wall clock. Delivered
// notices are the posted ones the server has not closed. Access is granted while a notification
// server is on the bus. Main thread.

#include <functional>
#include <map>
#include <string>

#include "Velmor/core/Clock.h"
#include "Velmor/reminders/VelmorNoticeCenter.h"
#include "Velmor/reminders/VelmorReminderPlan.h"

namespace velmor {

class PendingNotices : public VelmorNoticeCenter {
public:
    // The desktop side: whether a server is present; post (with the sound file name, or none, and a
    // server id to replace, 0 for none) answering the server's id, 0 on failure; close by server id.
    struct Deps {
        std::function<bool()> present = [] { return false; };
        std::function<void(const VelmorNotice&, unsigned replaces, std::function<void(unsigned)>)> post;
        std::function<void(unsigned)> close = [](unsigned) {};
    };
    using Arrived =
        std::function<VelmorReminderPlan::Presentation(const std::string& id, const std::string& body)>;

    PendingNotices(Clock* clock, std::function<double()> now, Deps desktop);
    ~PendingNotices() override;

    void setArrived(Arrived arrived) { m_arrived = std::move(arrived); }
    void setClicked(std::function<void(const std::string&)> clicked) { m_clicked = std::move(clicked); }
    // Told each time the server took a notice (answered it with an id of its own).
    void setReached(std::function<void(const std::string&)> reached) { m_reached = std::move(reached); }

    VelmorNoticeAccess access() override;
    std::vector<std::string> pendingIDs() override;
    std::vector<VelmorDeliveredNotice> delivered() override;
    void add(const VelmorNotice& notice) override;
    void remove(const std::vector<std::string>& ids) override;
    void removeDelivered(const std::vector<std::string>& ids) override;
    std::vector<VelmorNotice> pending() const override;

    // Every pending timer again from the wall clock (after a wake).
    void rearm();
    // The server's signals, already checked to come from its owner for an id of ours. A click
    // answers whether it was on a notice this still knows.
    bool serverClicked(unsigned serverId);
    void serverClosed(unsigned serverId);

private:
    struct Entry {
        VelmorNotice notice;
        Clock::Ticket ticket = 0;
    };
    struct Shown {
        unsigned serverId = 0;
        double date = 0;
    };

    struct Retry {
        VelmorNotice shown;
        double since = 0;
        Clock::Ticket ticket = 0;
    };

    void arm(Entry& entry);
    void due(const std::string& id);
    // Posts a due notice; while the server is away (restarting, say) it is tried again.
    void post(const std::string& id, VelmorNotice shown);
    std::string idOf(unsigned serverId) const;

    Clock* m_clock;
    std::function<double()> m_now;
    Deps m_desktop;
    Arrived m_arrived;
    std::function<void(const std::string&)> m_clicked;
    std::function<void(const std::string&)> m_reached;
    std::map<std::string, Entry> m_pending;
    std::map<std::string, Shown> m_delivered;
    std::map<std::string, Retry> m_retrying;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
