#pragma once
// The Today home's reading of the session log: the last 256 KiB of the file, its lines as
// records, published only when they changed. An unforced read within 2 s of the last one does
// nothing. The file is read once, on the main thread (the tail is small and bounded); after that
// the lines the board adds come in through add(), so a finished turn costs one line's parse, not a
// read of the file, and the sessions finished today are kept up with it, so a redraw reads none of
// the records behind them. Main thread only.

#include <QObject>
#include <functional>
#include <map>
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
    // Records kept from added lines; the oldest go first. About what the tail holds, so the home's
    // own work per change stays the same however long the app runs.
    static constexpr std::size_t kMaxRecords = 4096;

    // `path` is the session log; `now` gives seconds since 1970.
    VelmorTodayHomeModel(std::string path, std::function<double()> now, QObject* parent = nullptr);

    void refresh(bool force);
    // Reads the file unless it was read already.
    void load();
    // One line just written to the log. Before the first read it is left to that read.
    void add(const std::string& line);
    // Times the file was read (tests).
    int reads() const { return m_reads; }
    const std::vector<VelmorSessionRecord>& records() const { return m_records; }
    const std::optional<double>& readAt() const { return m_readAt; }
    // VelmorTodayHomeData::finishedToday of records() and now: gathered again after a read, a trim
    // or on a new day, and otherwise kept up line by line.
    const std::map<std::string, VelmorSessionRecord>& finishedToday(double now);
    // Times finishedToday went through every record (tests).
    int gatherings() const { return m_gatherings; }

signals:
    void recordsChanged();

private:
    std::string m_path;
    std::function<double()> m_now;
    std::vector<VelmorSessionRecord> m_records;
    std::optional<double> m_readAt;
    int m_reads = 0;
    std::map<std::string, VelmorSessionRecord> m_finished;
    // A moment of the day m_finished holds; none when it is to be gathered again.
    std::optional<double> m_finishedDay;
    int m_gatherings = 0;
};

}  // namespace velmor
