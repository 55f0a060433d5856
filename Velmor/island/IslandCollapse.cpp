/*
 * Gives callers one shared instance, built on the first call.
 */
#include "Velmor/island/IslandCollapse.h"

namespace velmor {

IslandCollapse& IslandCollapse::center() {
    static IslandCollapse hub;
    return hub;
}

}  // namespace velmor
