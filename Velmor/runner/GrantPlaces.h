#pragma once
// The user's folder and the project places as the folder grants see them. A place is marked
// granted only when it lies in or under a folder the user chose in a panel, links resolved:
// config.json and the data folder are writable by the AI, so neither a place's own listing nor a
// link inside the user's folder can make a grant.

#include <vector>

#include "Velmor/runner/VelmorGrants.h"

namespace velmor {

class VelmorFolder;
class VelmorPlaces;

VelmorGrants::Folder grantFolder(const VelmorFolder& folder);
std::vector<VelmorGrants::Place> grantPlaces(const VelmorPlaces& places);
// The grants take the places after each read of the places, so every run hands on the ones read
// last. Made right after the places, so the grants hear a new list before anything else does.
void followPlaces(VelmorGrants& grants, const VelmorPlaces& places);

}  // namespace velmor
