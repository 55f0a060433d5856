#pragma once
// The days the thread shows: today's lines read from the runner's record merged with the helper's
// kept lines, the older days paged in on request, and the legacy conversations placed under the
// days they were held on. A full load starts over (a new folder or a new day); a refresh reads
// today again and only the newest refresh's lines are taken.
//
// Threads: the main thread only. Each read's answer is dropped once this is gone or a newer full
// load has begun.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/chat/ChatRunner.h"
#include "Velmor/chat/VelmorChatMessage.h"
#include "Velmor/runner/VelmorEntry.h"

namespace velmor {

class VelmorAgentChat;

struct VelmorOldConversation {
    std::string id, title;
    std::vector<VelmorChatMessage> messages;
    bool operator==(const VelmorOldConversation&) const = default;
};

struct VelmorThreadDay {
    std::string id;  // the day key
    std::vector<VelmorEntry> entries;
    std::vector<VelmorOldConversation> old;
    bool operator==(const VelmorThreadDay&) const = default;
};

class VelmorThreadDays {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    enum class Phase { Idle, Loading, Loaded, Failed };
    enum class Older { Idle, Loading, Nothing, Failed };

    static constexpr int kOlderDaysPerCall = 30;

    struct Deps {
        const ChatRunner* runner = nullptr;
        VelmorAgentChat* agent = nullptr;
        std::string supportDir;  // holds the legacy "velmor-chats" folder
        std::function<std::optional<std::string>()> folderTop;
        // The runner takes the thread's verbs and a user folder is chosen.
        std::function<bool()> available;
        // The folder whose cards are shown, and the switch to another one's (`firstLoad`: the
        // cards made before the first load stay).
        std::function<std::optional<std::string>()> shownFolder;
        std::function<void(const std::optional<std::string>& path, bool firstLoad)> openFolder;
        // A line for the person below the turn (a refresh that failed).
        std::function<void(const std::string& line)> note;
        // Today's lines were read into the day.
        std::function<void()> todayRead;
        std::function<void()> changed;
        std::function<TimePoint()> now;
    };

    explicit VelmorThreadDays(Deps deps);
    ~VelmorThreadDays();
    VelmorThreadDays(const VelmorThreadDays&) = delete;
    VelmorThreadDays& operator=(const VelmorThreadDays&) = delete;

    const std::vector<VelmorThreadDay>& days() const { return m_days; }
    Phase phase() const { return m_phase; }
    const std::string& phaseFailure() const { return m_phaseFailure; }
    Older older() const { return m_older; }
    const std::string& olderFailure() const { return m_olderFailure; }
    const std::optional<std::string>& introDay() const { return m_introDay; }
    const std::string& todayKey() const { return m_todayKey; }
    const std::vector<VelmorEntry>* todayEntries() const;
    // The day holding line `id`, else today; and the lines of a day shown.
    std::string dayOf(const std::string& id) const;
    const std::vector<VelmorEntry>* entriesOf(const std::string& day) const;
    std::set<std::string> recordedIDs() const;

    // The page shows: a new folder or a new day loads all again, else today is refreshed.
    void appear();
    void reloadAll();
    // `then` hears whether today's lines were read.
    void reloadToday(std::function<void(bool)> then = {});
    void reloadDay(const std::string& key);
    // Today's refresh or another day's reload, as the day of a changed line asks.
    void reloadLineDay(const std::string& day);
    void showOlder();
    // The helper just paired: a day already read without it is read again with its lines.
    void linkPaired();

private:
    void fetch(const std::string& day,
               std::function<void(std::optional<std::vector<VelmorEntry>>, std::optional<std::string>)> done);
    VelmorThreadDay makeDay(const std::string& key, std::vector<VelmorEntry> entries);
    void olderStep(const std::string& key, int tried, std::int64_t generation);
    std::string todayNow() const;

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Published.
    std::vector<VelmorThreadDay> m_days;
    Phase m_phase = Phase::Idle;
    std::string m_phaseFailure;
    Older m_older = Older::Idle;
    std::string m_olderFailure;
    std::optional<std::string> m_introDay;

    // Private.
    std::string m_todayKey;
    std::int64_t m_generation = 0;
    std::int64_t m_refreshes = 0;
    std::int64_t m_refreshLanded = 0;
    struct OldInfo {
        std::string id, title;
        TimePoint created{}, updated{};
    };
    std::vector<OldInfo> m_oldInfos;
    std::set<std::string> m_oldShown;
    std::vector<std::function<void(bool)>> m_fullLoadWaiters;
    std::vector<std::function<void(bool)>> m_refreshWaiters;
};

}  // namespace velmor
