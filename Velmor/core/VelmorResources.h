#pragma once
// The application's resource folder (demo folder, icons, licences): $VELMOR_RESOURCES when set,
// else share/velmor/resources beside the installed program, else the source tree's resources/.

#include <string>

namespace velmor {

class VelmorResources {
public:
    static std::string dir();
};

}  // namespace velmor
