#pragma once
// What a reminder timer needs while the application is closed: the notice it posts, in a private
// file named by a 16-hex token, and a record of every delivery, appended as one JSON line, that the
// next launch reads as "shown while closed". The token is the only thing in a unit name or
// program argument. A notice file that is a link, not a regular file, not the user's own or open
// to others is refused. Any thread.

#include <set>
#include <string>

#include "Velmor/reminders/VelmorNoticeCenter.h"
#include "shared/core/Status.h"

namespace velmor {

class ReminderHandover {
public:
    static constexpr std::size_t kMostNoticeBytes = 65536;
    static constexpr std::size_t kMostRecordBytes = 4 * 1024 * 1024;

    // `dir` is a private folder of the application's own data.
    explicit ReminderHandover(std::string dir) : m_dir(std::move(dir)) {}

    static std::string newToken();
    static bool validToken(const std::string& token);

    std::string noticePath(const std::string& token) const;
    std::string recordPath() const { return m_dir + "/reminder-deliveries.jsonl"; }

    Status writeNotice(const std::string& token, const VelmorNotice& notice) const;
    Result<VelmorNotice> readNotice(const std::string& token) const;
    void removeNotice(const std::string& token) const;
    // Removes every notice file left from an earlier run.
    void removeAllNotices() const;

    Status recordDelivery(const std::string& id, double when) const;
    // The ids delivered at or after `since`; a torn last line (a run killed mid-append) is skipped.
    std::set<std::string> deliveries(double since) const;
    // Rewrites the record keeping only deliveries at or after `since`.
    void pruneDeliveries(double since) const;

private:
    std::string m_dir;
};

}  // namespace velmor
