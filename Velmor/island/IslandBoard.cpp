#include "Velmor/island/IslandBoard.h"
