#include "Velmor/island/IslandNeighbours.h"
