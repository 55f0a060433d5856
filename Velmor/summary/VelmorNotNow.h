#pragma once
// "Not now": a need put off disappears from every list of visible needs for three days from the
// click, then comes back by itself. The until-times live in the setting `velmorNotNow` (need key
// -> seconds since 1970); a value of another form puts nothing off and the next hide replaces it.
// The read-backs filed in this run of the application hide their needs too, in memory only.
// Each change is announced, so the summary store (which asks hidden()) can have its pages compute
// again. Main thread only.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSettings;

namespace velmor {

class VelmorNotNow : public QObject {
    Q_OBJECT
public:
    using Time = std::chrono::system_clock::time_point;
    static constexpr std::int64_t kPutOffSeconds = 259200;

    explicit VelmorNotNow(QSettings& settings, QObject* parent = nullptr);

    // Puts the need off until `now` + three days, drops expired entries, logs, and announces it.
    void hide(const std::string& key, Time now);
    // Put off now (strictly before its until-time) or its read-back filed.
    bool hidden(const std::string& key, Time now) const;
    // The hidden keys, sorted; a key both put off and filed is listed twice.
    std::vector<std::string> hiddenKeys(Time now) const;

    // The read-backs filed in this run: the need's key and the report's number, if any.
    void fileReadBack(const std::string& key, const std::optional<std::string>& number);
    const std::set<std::string>& filedKeys() const { return m_filedKeys; }
    const std::vector<std::string>& filedNumbers() const { return m_filedNumbers; }

signals:
    // The set of hidden needs changed: a need put off, or a read-back filed.
    void changed();

private:
    // The stored until-times, or none when the setting is missing or of another form.
    std::vector<std::pair<std::string, double>> until() const;

    QSettings& m_settings;
    std::set<std::string> m_filedKeys;
    std::vector<std::string> m_filedNumbers;
};

}  // namespace velmor
