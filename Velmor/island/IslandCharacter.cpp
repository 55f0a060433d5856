#include "Velmor/island/IslandCharacter.h"
