#pragma once
// The home view's texts: its sentence and which sessions it lists.

#include <string>
#include <vector>

#include "Velmor/island/IslandBoardRecords.h"

namespace velmor::IslandHomeModel {

// Without a for-you record the sentence says what is missing; the folder is chosen from the tray's
// menu, or without a tray from the button the home view shows beside the sentence, and while the
// demo folder stands in for the user's own the sentence says so.
std::string sentence(bool hasForYou, bool folderHasTop, bool folderIsDemo, bool hasSummary,
                     const std::string& letter, bool tray = true);
// The home view offers its own folder chooser: a folder is still to be chosen and no tray shows.
bool offersChooser(bool hasForYou, bool folderHasTop, bool folderIsDemo, bool tray);
// Live sessions, at most two, one fewer for each line that takes a row: a setup problem, and the
// count of sessions deciding for themselves.
std::vector<IslandSessionRow> sessions(const std::vector<IslandSessionRow>& ordered, bool setupProblem,
                                       bool decidingLine = false);
std::string emptySessions(bool heard);
// The open sessions in auto mode, counted apart from those that will ask: "1 open, deciding for
// itself"; empty when there are none.
std::string decidingCount(const std::vector<IslandSessionRow>& ordered);
// The status word of a row that is not finished or failed.
std::string statusWord(SessionStatus status);
const char* dotColour(SessionStatus status);

}  // namespace velmor::IslandHomeModel
