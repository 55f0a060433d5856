#pragma once
// The home view's texts: its sentence and which sessions it lists.

#include <string>
#include <vector>

#include "Velmor/island/IslandBoardRecords.h"

namespace velmor::IslandHomeModel {

std::string sentence(bool hasForYou, bool folderHasTop, bool hasSummary, const std::string& letter);
// Live sessions, at most two, or one when a setup problem takes a row.
std::vector<IslandSessionRow> sessions(const std::vector<IslandSessionRow>& ordered, bool setupProblem);
std::string emptySessions(bool heard);
// The status word of a row that is not finished or failed.
std::string statusWord(IslandSessionStatus status);
const char* dotColour(IslandSessionStatus status);

}  // namespace velmor::IslandHomeModel
