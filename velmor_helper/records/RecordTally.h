#pragma once
// What the spend record's lines add up to, kept as running sums instead of the lines themselves.
// Lines are folded in file order with add(); every answer equals the same calculation over the
// list of lines folded so far, so a reader can fold only what was appended since its last read.
// Its size grows with the sessions, conversations and days named, and by one stamp per launch.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor_helper/records/RecordLine.h"

namespace velmor {

struct RecordSpent {
    double day = 0;
    double month = 0;
};

struct RecordCharge {
    double charge = 0;
    double replaces = 0;
    bool whole = false;
    std::optional<std::string> note;
    bool operator==(const RecordCharge&) const = default;
};

class RecordTally {
public:
    static constexpr const char* kSettlingNote =
        "settling: a cent, so the agent's total can replace the talk's stand-ins";

    static RecordTally of(const std::vector<RecordLine>& lines);

    // Folds one line; returns the money it counts (its usable cost less the stand-ins it takes back).
    double add(const RecordLine& line);
    std::size_t lines() const { return m_lines; }

    // The money counted on `day` and in `month` ("yyyy-MM-dd", "yyyy-MM"), never below 0.
    RecordSpent spent(const std::string& day, const std::string& month) const;
    int launches(std::chrono::system_clock::time_point since) const;
    std::optional<std::string> lastSession(const std::string& talk) const;
    std::optional<std::string> lastSession(const std::string& talk, const std::string& folder) const;
    std::optional<RecordCharge> charge(double sessionTotal, const std::optional<std::string>& session,
                                       bool resumed, const std::string& day) const;
    // What the conversation's turns counted.
    double talkSpent(const std::string& talk) const;
    // The clean stand-ins of `today` that the conversation's last session wrote since its last turn
    // with a reported total.
    double standInsSinceTotal(const std::string& talk, const std::string& today) const;
    // A launch with the settling note since the conversation's last turn with a reported total.
    bool settledSinceTotal(const std::string& talk) const;

    bool operator==(const RecordTally&) const = default;

private:
    struct Session {
        std::optional<double> lastTotal;  // the newest usable session total of any line
        bool failedSince = false;
        std::map<std::string, double> standInsSince;      // by day, since lastTotal
        std::map<std::string, double> turnStandInsSince;  // by day, since the newest turn with a total
        bool operator==(const Session&) const = default;
    };
    struct Talk {
        double spent = 0;
        std::optional<std::string> lastStart;  // session of the newest "start"
        // The newest "start" with a session or "handed-off": the session and folder, or nothing
        // for a hand-off.
        bool decided = false;
        std::optional<std::string> decidedSession;
        std::optional<std::string> decidedFolder;
        bool settledSince = false;
        bool operator==(const Talk&) const = default;
    };
    struct Month {
        double sum = 0;
        std::map<std::string, double> days;
        bool operator==(const Month&) const = default;
    };

    std::size_t m_lines = 0;
    std::unordered_map<std::string, double> m_pending;  // clean stand-ins by session and day
    std::unordered_map<std::string, Month> m_months;
    std::vector<std::chrono::system_clock::time_point> m_launches;
    std::unordered_map<std::string, Session> m_sessions;
    std::unordered_map<std::string, Talk> m_talks;
};

}  // namespace velmor
