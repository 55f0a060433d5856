#pragma once
// The one reader of the runner's ".summary" folder in the user's data folder. It watches the
// folder, reads "summary.json", "for-you.json" and "today.json" whole on every change and
// publishes each record only when it differs from the one held; a file that is missing, too
// large, not a regular file below the folder, or not of the expected shape is published as none.
// While ".summary" is missing it watches the data folder for it to appear; with no data folder it
// arms nothing until it is started again (a folder chosen, a run ended), so at rest it never wakes.
// The data folder it adopts is the root of the user's documents for the rest of the application.
// Main thread only.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/Clock.h"
#include "Velmor/summary/VelmorForYou.h"
#include "Velmor/summary/VelmorSummary.h"
#include "Velmor/summary/VelmorTodayWords.h"

namespace velmor {

class FileWatch;

class VelmorStore : public QObject {
    Q_OBJECT
public:
    using Time = std::chrono::system_clock::time_point;

    static constexpr double kSoonSeconds = 0.45;
    // A bigger file reads as absent, so one runaway write cannot hold the main thread.
    static constexpr std::size_t kFileLimit = 8 * 1024 * 1024;

    struct Deps {
        // The chosen folder (the demo folder while it is used) and its data folder.
        std::function<std::optional<std::string>()> top;
        std::function<std::optional<std::string>()> data;
        std::function<std::unique_ptr<FileWatch>()> makeWatch;
        Clock* clock = nullptr;
        std::function<Time()> wallNow;
        // Whether a need is put off with Not now or its read-back was filed, at `now`.
        std::function<bool(const std::string& key, Time now)> hidden;
    };

    explicit VelmorStore(Deps services, QObject* parent = nullptr);
    ~VelmorStore() override;

    // Before a folder is adopted, or while its ".summary" is unwatched: adopt, read and watch;
    // afterwards only read again.
    void start();
    // Before a folder is adopted or watched: start now; afterwards read again 0.45 s from now.
    void startSoon();
    // Drops the watch and the adopted folder, then adopts the chosen folder afresh.
    void restart();
    // Reads the three files now and publishes what changed.
    void reload();

    const std::optional<VelmorSummary>& summary() const { return m_summary; }
    const std::optional<VelmorForYou>& forYou() const { return m_forYou; }
    const std::optional<VelmorTodayWords>& todayWords() const { return m_todayWords; }
    std::int64_t revision() const { return m_revision; }
    std::int64_t notNowRevision() const { return m_notNowRevision; }
    const std::optional<std::string>& velmorRoot() const { return m_velmorRoot; }
    const std::optional<std::string>& scopedRoot() const { return m_scopedRoot; }
    bool watching() const { return static_cast<bool>(m_watch); }
    // The data folder is watched for ".summary" to appear.
    bool awaitingFolder() const { return static_cast<bool>(m_awaiting); }

    // The set of hidden needs changed (Not now, a filed read-back): pages compute again.
    void raiseNotNow();

    // The for-you needs to show at `now`; empty without a for-you record.
    std::vector<VelmorForYou::Need> visibleNeeds(Time now) const;
    // Things waiting on the user: the visible for-you needs, else the summary's to-do list.
    int needsCount() const;
    // The decision the ring shows: the smallest days to revisit (missing counts as 0), then key.
    std::optional<VelmorForYou::Decision> ringDecision() const;

signals:
    void summaryChanged();
    void forYouChanged();
    void todayWordsChanged();
    void revisionChanged();
    void notNowRevisionChanged();

private:
    void attach();
    void awaitFolder();
    void lookSoon();
    void onWatchEvent();
    void deliver();
    bool summaryFolderGone() const;
    std::optional<std::string> readFile(const char* name) const;

    Deps m_s;
    std::optional<VelmorSummary> m_summary;
    std::optional<VelmorForYou> m_forYou;
    std::optional<VelmorTodayWords> m_todayWords;
    std::int64_t m_revision = 0;
    std::int64_t m_notNowRevision = 0;
    std::optional<std::string> m_velmorRoot;
    std::optional<std::string> m_scopedRoot;
    std::unique_ptr<FileWatch> m_watch;
    // The watched folder's identity, so a folder moved away and replaced counts as gone.
    std::uint64_t m_watchedDev = 0;
    std::uint64_t m_watchedIno = 0;
    // The data folder's watch while ".summary" is missing, and the look its events ask for.
    std::unique_ptr<FileWatch> m_awaiting;
    Clock::Ticket m_look = 0;
    Clock::Ticket m_delivery = 0;
    std::vector<Clock::Ticket> m_soon;
};

}  // namespace velmor
