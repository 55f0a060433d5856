#pragma once
// The Today home's reading of the session log: the last 256 KiB of the file, its lines as
// records, published only when they changed. An unforced read within 2 s of the last one does
// nothing. The file is read on the main thread; it is small and bounded. Main thread only.

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/todayview/VelmorSessionRecord.h"

namespace velmor {

class VelmorTodayHomeModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kTailBytes = 262144;
    static constexpr double kQuietSeconds = 2.0;

    // `path` is the session log; `now` gives seconds since 1970.
    VelmorTodayHomeModel(std::string path, std::function<double()> now, QObject* parent = nullptr);

    void refresh(bool force);
    const std::vector<VelmorSessionRecord>& records() const { return m_records; }
    const std::optional<double>& readAt() const { return m_readAt; }

signals:
    void recordsChanged();

private:
    std::string m_path;
    std::function<double()> m_now;
    std::vector<VelmorSessionRecord> m_records;
    std::optional<double> m_readAt;
};

}  // namespace velmor
