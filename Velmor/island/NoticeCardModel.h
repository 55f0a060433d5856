#pragma once
// The finished-session card's texts: result line, neutral word, small facts, tint and duration.

#include <optional>
#include <string>

#include "Velmor/island/IslandBoardRecords.h"

namespace velmor::NoticeCardModel {

// The card's own time-up, its re-check while the pointer rests on it, and its leaving motion.
constexpr double kTimeUpSeconds = 8.6;
constexpr double kHeldRecheckSeconds = 1.5;
constexpr double kLeaveSeconds = 0.24;

enum class Tint { Soft, Red, Green };

std::string result(const BoardFinished& notice, const std::optional<IslandNoticeSession>& session);
// "Replied" when a successful turn's result says it could not do something; none otherwise.
std::optional<std::string> neutralWord(const BoardFinished& notice,
                                       const std::optional<IslandNoticeSession>& session);
std::optional<std::string> extra(const BoardFinished& notice,
                                 const std::optional<IslandNoticeSession>& session);
Tint tint(const BoardFinished& notice, const std::optional<IslandNoticeSession>& session);
std::optional<double> duration(const std::optional<IslandNoticeSession>& session);
std::string displayName(const BoardFinished& notice, const std::optional<IslandNoticeSession>& session);
// 45 s, 1 min, 1 h, 1 h 1 min.
std::string length(double seconds);

}  // namespace velmor::NoticeCardModel
