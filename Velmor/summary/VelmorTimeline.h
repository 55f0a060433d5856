#pragma once
// The application's short log of moments for the chat's day view, kept in
// "velmor-timeline.json" of its support folder: at most 500 lines, oldest first, one per id. The
// file is read once; after that memory is authoritative and every accepted line rewrites the whole
// file atomically on one writer thread, so the newest snapshot is always the last written. A file
// with entries that do not read is set aside before the first write: its good entries are kept and
// nothing of the history is lost. Main thread only, apart from the writer.

#include <QObject>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Velmor/summary/VelmorTimelineLine.h"

namespace velmor {

class VelmorTimeline : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxLines = 500;
    static constexpr const char* kFileName = "velmor-timeline.json";

    explicit VelmorTimeline(std::string supportDir, QObject* parent = nullptr);
    // Waits for the last snapshot to be written.
    ~VelmorTimeline() override;

    // Adds a line unless the trimmed text is empty or the id is known, then saves.
    void add(VelmorTimelineLine::Kind kind, const std::string& text, const std::string& id,
             std::chrono::system_clock::time_point at);
    const std::vector<VelmorTimelineLine>& lines();
    // The lines of one local day (yyyy-MM-dd), oldest first.
    std::vector<VelmorTimelineLine> lines(const std::string& dayKey);
    // The sentence that shows a line.
    static std::string words(const VelmorTimelineLine& line);

    // Blocks until every queued snapshot is on disk (tests, quitting).
    void flush();

signals:
    void linesChanged();

private:
    void load();
    void save();
    void writerLoop();

    std::string m_dir;
    std::string m_path;
    bool m_loaded = false;
    // The file held entries that did not read: it is moved aside before the first write.
    bool m_setAside = false;
    std::vector<VelmorTimelineLine> m_lines;
    std::optional<std::map<std::string, std::vector<VelmorTimelineLine>>> m_byDay;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<std::string> m_pending;
    bool m_pendingSetAside = false;
    bool m_writing = false;
    bool m_quit = false;
    std::thread m_writer;
};

}  // namespace velmor
