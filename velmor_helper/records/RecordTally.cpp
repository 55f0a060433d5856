#include "velmor_helper/records/RecordTally.h"

#include <algorithm>
#include <cmath>

#include "velmor_helper/records/HostRecord.h"

namespace velmor {
namespace {

constexpr const char* kReplacesNote =
    "replaces the stand-ins of cleanly stopped turns since the last reported total";

// Zero is usable; NaN, infinities, negatives and amounts from 1000000 up are not, so one bad value
// cannot spoil a running sum.
bool isUsable(const std::optional<double>& value) {
    return value && std::isfinite(*value) && *value >= 0 && *value < 1000000;
}

double usable(const std::optional<double>& value) {
    return isUsable(value) ? *value : 0;
}

bool cleanStop(const RecordLine& line) {
    return line.standIn.value_or(false) && line.status &&
           (*line.status == "stopped" || *line.status == "brake");
}

}  // namespace

RecordTally RecordTally::of(const std::vector<RecordLine>& lines) {
    RecordTally tally;
    for (const auto& line : lines) tally.add(line);
    return tally;
}

double RecordTally::add(const RecordLine& line) {
    ++m_lines;
    const double cost = usable(line.costUSD);

    // Stand-ins stay counted until a later line of the same session and day takes them back.
    std::string key = line.session.value_or("");
    // Lines without a session share one key per day, an empty name before the space.
    key += ' ';
    key += line.day;
    const bool clean = cleanStop(line);
    const double replaces =
        line.replacesUSD && std::isfinite(*line.replacesUSD) && *line.replacesUSD > 0 ? *line.replacesUSD : 0;
    double taken = 0;
    // A clean stop adds its own cost before taking anything back; other lines only look the key
    // up, so they create no empty entry. No more is taken than is pending: with 0.30 pending and
    // 0.50 to replace, 0.30 is taken and 0 stays. A line costing 0.10 would then count as -0.20.
    if (clean) {
        double& pending = m_pending[std::move(key)];
        pending += cost;
        taken = std::min(pending, replaces);
        if (taken > 0) pending -= taken;
    } else if (auto at = m_pending.find(key); at != m_pending.end()) {
        taken = std::min(at->second, replaces);
        if (taken > 0) at->second -= taken;
    }
    const double amount = cost - taken;

    Month& month = m_months[line.month];
    month.sum += amount;
    month.days[line.day] += amount;

    if (line.event == "launch")
        if (auto at = HostRecord::readStamp(line.at)) m_launches.push_back(*at);

    const bool turn = line.event == "turn";
    const bool totalled = isUsable(line.sessionTotalUSD);
    if (line.session) {
        Session& session = m_sessions[*line.session];
        if (totalled) {
            session.lastTotal = *line.sessionTotalUSD;
            session.failedSince = false;
            session.standInsSince.clear();
        } else {
            if (turn && line.status && line.status->rfind("failed", 0) == 0) session.failedSince = true;
            if (clean) session.standInsSince[line.day] += cost;
        }
        if (turn && totalled)
            session.turnStandInsSince.clear();
        else if (turn && clean)
            session.turnStandInsSince[line.day] += cost;
    }

    if (line.talk) {
        Talk& talk = m_talks[*line.talk];
        if (turn) talk.spent += amount;
        // A hand-off clears the decided session but leaves lastStart, so the two forms of
        // lastSession can then differ. A start without a session changes neither.
        if (line.event == "handed-off") {
            talk.decided = true;
            talk.decidedSession.reset();
            talk.decidedFolder.reset();
        } else if (line.event == "start" && line.session) {
            talk.lastStart = line.session;
            talk.decided = true;
            talk.decidedSession = line.session;
            talk.decidedFolder = line.folder;
        }
        if (turn && totalled) talk.settledSince = false;
        if (line.event == "launch" && line.note == kSettlingNote) talk.settledSince = true;
    }
    return amount;
}

RecordSpent RecordTally::spent(const std::string& day, const std::string& month) const {
    RecordSpent sum;
    if (auto at = m_months.find(month); at != m_months.end()) {
        sum.month = at->second.sum;
        if (auto d = at->second.days.find(day); d != at->second.days.end()) sum.day = d->second;
    }
    // Only the answer is raised to 0; the stored sums keep their sign for later lines.
    sum.day = std::max(0.0, sum.day);
    sum.month = std::max(0.0, sum.month);
    return sum;
}

int RecordTally::launches(std::chrono::system_clock::time_point since) const {
    return static_cast<int>(
        std::count_if(m_launches.begin(), m_launches.end(), [&](auto at) { return at >= since; }));
}

std::optional<std::string> RecordTally::lastSession(const std::string& talk) const {
    auto at = m_talks.find(talk);
    return at == m_talks.end() ? std::nullopt : at->second.lastStart;
}

std::optional<std::string> RecordTally::lastSession(const std::string& talk,
                                                    const std::string& folder) const {
    auto at = m_talks.find(talk);
    if (at == m_talks.end() || !at->second.decided || !at->second.decidedSession) return std::nullopt;
    // A newest start in another folder, or with none recorded, gives nothing; earlier starts are
    // not searched.
    return at->second.decidedFolder == folder ? at->second.decidedSession : std::nullopt;
}

std::optional<RecordCharge> RecordTally::charge(double total, const std::optional<std::string>& session,
                                                bool resumed, const std::string& day) const {
    if (!isUsable(total)) return std::nullopt;
    if (!session) return RecordCharge{total, 0, false, std::nullopt};
    static const Session kNone;
    auto found = m_sessions.find(*session);
    const Session& mine = found == m_sessions.end() ? kNone : found->second;
    double standIns = 0;
    if (auto at = mine.standInsSince.find(day); at != mine.standInsSince.end()) standIns = at->second;
    if (mine.failedSince)
        return RecordCharge{
            total, 0, true,
            "a turn since the last total ended by force or a crash: the session's total may have started "
            "again, so all of it is charged"};
    if (mine.lastTotal) {
        if (*mine.lastTotal > total)
            return RecordCharge{total, 0, false, "the session's total started again; all of it is charged"};
        return RecordCharge{total - *mine.lastTotal, standIns, false,
                            standIns > 0 ? std::optional<std::string>(kReplacesNote) : std::nullopt};
    }
    std::optional<std::string> note;
    if (standIns > 0)
        note = kReplacesNote;
    else if (resumed)
        note = "whole session total: its earlier turns are not in this record";
    return RecordCharge{total, standIns, resumed, note};
}

double RecordTally::talkSpent(const std::string& talk) const {
    auto at = m_talks.find(talk);
    return at == m_talks.end() ? 0 : at->second.spent;
}

double RecordTally::standInsSinceTotal(const std::string& talk, const std::string& today) const {
    // Uses the form that ignores hand-offs and folders, so a handed-off conversation still answers
    // for its last started session.
    auto session = lastSession(talk);
    if (!session) return 0;
    auto mine = m_sessions.find(*session);
    if (mine == m_sessions.end()) return 0;
    auto at = mine->second.turnStandInsSince.find(today);
    return at == mine->second.turnStandInsSince.end() ? 0 : at->second;
}

bool RecordTally::settledSinceTotal(const std::string& talk) const {
    auto at = m_talks.find(talk);
    return at != m_talks.end() && at->second.settledSince;
}

}  // namespace velmor
