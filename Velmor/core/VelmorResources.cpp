#include "Velmor/core/VelmorResources.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QDir>

#include "Velmor/core/PathText.h"
#include "VelmorBuildPaths.h"

namespace velmor {

std::string VelmorResources::dir() {
    if (const char* env = std::getenv("VELMOR_RESOURCES"); env && *env) return env;
    if (QCoreApplication::instance()) {
        const std::string installed =
            QDir(QCoreApplication::applicationDirPath() + "/../share/velmor/resources")
                .absolutePath()
                .toStdString();
        if (pathtext::isFolder(installed)) return installed;
    }
    return VELMOR_RESOURCES_DIR;
}

}  // namespace velmor
