/*
 * Moves the caller's bag of functions into a const member.
 */
#include "Velmor/island/IslandNeighbours.h"

namespace velmor {

IslandNeighbours::IslandNeighbours(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

}  // namespace velmor
