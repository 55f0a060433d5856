#pragma once
// The chat's reports: the open report waiting for the person's read-back (one card at a time, in
// the order the summary store last changed them), the reports that need their project's Claude
// Code, and the read-backs the AI proposed, filed through the runner on the person's own words.
//
// Threads: the main thread only. Runner answers arrive there and are dropped once this is gone
// or the report they were for is no longer the one shown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmor/chat/ChatRunner.h"

namespace velmor {

struct VelmorReportCard {
    enum class Status { Loading, Ready, Sending, Failed };
    std::string path, title, text, token;
    std::int64_t wordsNeeded = 1;
    Status status = Status::Loading;
    std::string failure;  // Failed: the sentence
    std::optional<std::string> error;
    bool operator==(const VelmorReportCard&) const = default;
};

struct VelmorNeededReport {
    std::string path, title;
    bool operator==(const VelmorNeededReport&) const = default;
};

// A need of the for-you summary, as the chat reads it.
struct ChatNeed {
    std::string key;
    std::optional<std::string> source, project, target;
};

class VelmorThreadReports {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Deps {
        const ChatRunner* runner = nullptr;
        // The summary store's data folder, else the user folder's data folder.
        std::function<std::optional<std::string>()> summaryRoot, folderData;
        std::function<std::vector<ChatNeed>()> visibleNeeds;
        std::function<void(const std::string& key, const std::optional<std::string>& number)> fileReadBack;
        std::function<void(const std::string& kind, const std::string& text, const std::string& id,
                           TimePoint)>
            timelineAdd;
        std::function<void(const std::string&)> copyText;
        // A read-back saved: today's lines show it.
        std::function<void()> reloadToday;
        std::function<void()> changed;
        std::function<void(const std::string&)> log;
        std::function<TimePoint()> now;
    };

    // Read-backs the AI proposed, filed through the runner; shared with the Needs-you rows.
    struct WaitingReadBack {
        std::string number, path, key, project;
        bool operator==(const WaitingReadBack&) const = default;
    };

    explicit VelmorThreadReports(Deps deps);
    ~VelmorThreadReports();
    VelmorThreadReports(const VelmorThreadReports&) = delete;
    VelmorThreadReports& operator=(const VelmorThreadReports&) = delete;

    const std::optional<VelmorReportCard>& report() const { return m_report; }
    const std::vector<VelmorNeededReport>& needsDirector() const { return m_needsDirector; }

    void loadReports();
    void readBack(const std::string& words);
    // False, with nothing copied, when the path holds a line break or a control character.
    bool copyLine(const VelmorNeededReport& report);

    std::vector<WaitingReadBack> waitingReadBacks() const;
    void fileReadBacks(const std::vector<WaitingReadBack>& items, const std::string& words,
                       std::function<void(std::string line, bool ok)> done);

private:
    void nextReport();
    void recordFiled(const std::string& key, const std::optional<std::string>& number);
    std::optional<std::string> dataRoot() const;

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::optional<VelmorReportCard> m_report;
    std::vector<VelmorNeededReport> m_needsDirector;
    std::vector<std::pair<std::string, std::string>> m_reportQueue;  // path, title
};

}  // namespace velmor
