#pragma once
// The names of reminder jobs a chat card has seen in the job list, oldest first, at most 500,
// kept in the settings across launches. A one-time reminder's job can leave the list once it has
// run; a name seen before tells its card that the reminder fired. Main thread.

#include <string>
#include <vector>

class QSettings;

namespace velmor {

class VelmorRemindersSeen {
public:
    static constexpr std::size_t kLimit = 500;

    explicit VelmorRemindersSeen(QSettings& settings);

    // Read once, on first use; a stored value that is not a list of texts reads as empty.
    const std::vector<std::string>& names();
    bool holds(const std::string& name);
    // Appends a new name (dropping the oldest past the limit) and writes the whole list; a name
    // already held writes nothing.
    void add(const std::string& name);

private:
    QSettings& m_settings;
    std::vector<std::string> m_names;
    bool m_read = false;
};

}  // namespace velmor
