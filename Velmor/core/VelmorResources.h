#pragma once
// The application's resource folder (runner, engine, demo folder, icons, sounds, licences):
// $VELMOR_RESOURCES when set, else the package's data folder found from the program's own place
// (shared/files/ProgramPlaces.h), else the source tree's resources/ (a test program's).

#include <string>

namespace velmor {

class VelmorResources {
public:
    static std::string dir();
};

}  // namespace velmor
