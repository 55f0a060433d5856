/*
 * Gives out one shared IslandCollapse, built at the first center() call.
 */
#include "Velmor/shell/IslandCollapse.h"

namespace velmor {

IslandCollapse& IslandCollapse::center() {
    static IslandCollapse hub;
    return hub;
}

}  // namespace velmor
