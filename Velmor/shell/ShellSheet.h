#pragma once
// The page sheet put together for the island: its model, page visits and growth, the island's
// sheet functions over them, and the factory of the sheet's view with its pages. Built once; it
// lives as long as the process, since the island reads it until the last event. Main thread.

#include <QWidget>
#include <functional>

namespace velmor {

class IslandNeighbours;
class IslandPrewarm;
class VelmorFolder;
class VelmorPlaces;
class VelmorSheetModel;
struct ShellServices;

namespace ShellSheet {

// Fills the sheet entries of `neighbours` and `services` and gives the island's factory of the
// sheet's view. The folder and places may be null: the sheet then has no root.
std::function<QWidget*(QWidget*)> wire(IslandNeighbours& neighbours, ShellServices& services,
                                       VelmorFolder* folder, VelmorPlaces* places);
// The island's prewarm stages also build the sheet and its Chat and Settings pages.
void followPrewarm(IslandPrewarm& prewarm);
VelmorSheetModel* model();

}  // namespace ShellSheet
}  // namespace velmor
