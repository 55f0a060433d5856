#pragma once
// The one way from the reminder presenter to desktop notices. Notices are kept pending in the
// application until they are due; a due one is offered to the presenter (`arrived`) and, when the
// answer asks for a banner, posted to the notification server. Delivered notices are those
// posted and not yet closed. Access is granted while a notification server is on the bus. Main
// thread; calls answer at once.

#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct VelmorNotice {
    std::string id;
    std::string title;
    std::string body;
    double date = 0;                   // seconds since 1970
    std::optional<std::string> sound;  // "velmor-reminder.wav", "velmor-care.wav"; none is silent

    bool operator==(const VelmorNotice&) const = default;
};

struct VelmorDeliveredNotice {
    std::string id;
    double date = 0;

    bool operator==(const VelmorDeliveredNotice&) const = default;
};

enum class VelmorNoticeAccess { Unknown, Granted, Denied };

class VelmorNoticeCenter {
public:
    virtual ~VelmorNoticeCenter() = default;
    virtual VelmorNoticeAccess access() = 0;
    virtual std::vector<std::string> pendingIDs() = 0;
    virtual std::vector<VelmorDeliveredNotice> delivered() = 0;
    // A pending notice under the same id is replaced, so changed words never fire in the old form.
    virtual void add(const VelmorNotice& notice) = 0;
    virtual void remove(const std::vector<std::string>& ids) = 0;
    virtual void removeDelivered(const std::vector<std::string>& ids) = 0;
    // Every notice still pending, earliest first: what quitting hands to system timers.
    virtual std::vector<VelmorNotice> pending() const = 0;
};

}  // namespace velmor
