/*
 * Looks the folder up afresh on each call; an environment variable set to an empty string counts
 * as unset.
 */
#include "Velmor/core/VelmorResources.h"

#include <cstdlib>

#include "VelmorBuildPaths.h"
#include "shared/files/ProgramPlaces.h"

namespace velmor {

std::string VelmorResources::dir() {
    if (const char* env = std::getenv(kResourcesVariable); env && *env) return env;
    if (auto data = packageData()) return *data;
    return VELMOR_RESOURCES_DIR;
}

}  // namespace velmor
