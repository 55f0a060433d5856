#pragma once
// What the thread changes in the person's records through the runner and the helper: forgetting a
// line (the runner's, or the new chat's through the helper, with the person's line's answers),
// keeping a capture and filing it, with the filing's card showing how far it got.
//
// Threads: the main thread only. Answers arrive there and are dropped once this is gone; a filing
// run that gave up leaves its late answer unread. Timers run on the Clock seam and are cancelled
// with this.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/chat/ChatRunner.h"
#include "Velmor/chat/VelmorThreadLive.h"
#include "Velmor/core/Clock.h"
#include "Velmor/runner/VelmorEntry.h"

namespace velmor {

class ChatHelperLink;
class VelmorThreadDays;
class VelmorThreadNotes;

class VelmorThreadRecords {
public:
    static constexpr double kForgetMarkSeconds = 1.5;
    static constexpr double kSlowFilingSeconds = 20;
    static constexpr double kGiveUpFilingSeconds = 120;

    enum class CaptureCase { Saved, Failed };
    struct CaptureResult {
        CaptureCase c;
        std::string line, msg;  // Saved: the line and the message id; Failed: the sentence in line
        bool operator==(const CaptureResult&) const = default;
    };

    struct Deps {
        const ChatRunner* runner = nullptr;
        ChatHelperLink* link = nullptr;
        Clock* clock = nullptr;
        VelmorThreadNotes* notes = nullptr;  // the cards after the lines, and the filing cards
        VelmorThreadDays* days = nullptr;    // the days the lines are on, read again once changed
        // The turn's live rows, and their end (with the turn's) when their line is forgotten.
        std::function<const std::optional<VelmorLive>&()> live;
        std::function<void()> dropLive;
        std::function<void()> changed;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorThreadRecords(Deps deps);
    ~VelmorThreadRecords();
    VelmorThreadRecords(const VelmorThreadRecords&) = delete;
    VelmorThreadRecords& operator=(const VelmorThreadRecords&) = delete;

    // The lines being forgotten, marked a moment after they go.
    const std::set<std::string>& forgetting() const { return m_forgetting; }

    void forget(const VelmorEntry& entry);
    // Lines of the new chat, with the answers to the person's lines among them. `done` hears
    // whether the helper answered; without it the outcome is a card.
    void forgetAgent(const std::vector<VelmorEntry>& lines, std::function<void(bool)> done);

    void capture(const std::string& text, std::optional<std::string> hint,
                 std::function<void(CaptureResult)> done);
    void file(const std::string& msg);
    void retryFile(const std::string& id);

private:
    using Token = std::weak_ptr<bool>;
    Token token() const { return m_alive; }

    void filed(const std::string& cardID, const std::string& msg, std::optional<nlohmann::json> reply);
    void clearTimers(const std::string& cardID);

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::set<std::string> m_forgetting;
    std::map<std::string, std::vector<Clock::Ticket>> m_timers;
    std::map<std::string, std::int64_t> m_filingRuns;  // the current filing run of each card
};

}  // namespace velmor
