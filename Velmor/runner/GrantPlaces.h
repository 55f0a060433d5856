#pragma once
// The project places the folder grants may hand to the runner: every place of config.json, marked
// granted only when it lies in or under a folder the user chose in a panel, links resolved.
// config.json and the data folder are writable by the AI, so neither a place's own listing nor a
// link inside the user's folder can make a grant.

#include <vector>

#include "Velmor/runner/VelmorGrants.h"

namespace velmor {

class VelmorPlaces;

std::vector<VelmorGrants::Place> grantPlaces(const VelmorPlaces& places);

}  // namespace velmor
