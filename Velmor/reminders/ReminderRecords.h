#pragma once
// The reminder preferences and bookkeeping in the application's settings: whether reminders are
// on, the chime, how long the bubble stays, and when each card was shown or handed to a system
// timer. Nothing is registered as a default: each read supplies its own, and a stored value of the
// wrong type reads as that default. The two bookkeeping maps (identifier -> seconds since 1970)
// keep only their last seven days at every write. Main thread.

#include <set>
#include <string>
#include <vector>

class QSettings;

namespace velmor {

class ReminderRecords {
public:
    static constexpr double kKeepSeconds = 604800;
    static constexpr int kDefaultCardSeconds = 20;

    explicit ReminderRecords(QSettings* settings) : m_settings(settings) {}

    bool enabled() const;
    void setEnabled(bool on);
    bool soundOn() const;
    void setSoundOn(bool on);
    int cardSeconds() const;
    void setCardSeconds(int seconds);

    std::set<std::string> shownIDs() const;
    std::set<std::string> handedIDs() const;
    // Stamps each identifier with `now`, drops entries at or before `now` minus seven days, writes.
    void markShown(const std::vector<std::string>& ids, double now);
    void markHanded(const std::vector<std::string>& ids, double now);

    // The stored snoozes as compact JSON; empty when absent or not data.
    std::string latersData() const;
    void setLatersData(const std::string& json);
    void removeLaters();
    // Writes what is kept to disk now, not at the next turn of the event loop.
    void sync();

private:
    std::set<std::string> keysOf(const char* key) const;
    void stamp(const char* key, const std::vector<std::string>& ids, double now);
    bool flag(const char* key, bool fallback) const;

    QSettings* m_settings;
};

}  // namespace velmor
