#pragma once
// The application log as the GUI tests see it (their main points the logs at a temporary folder).

#include <fstream>
#include <sstream>
#include <string>

#include "Velmor/core/AppLog.h"
#include "platform/places/Places.h"

namespace velmor::test {

inline std::string appLogText() {
    if (auto writer = installedAppLog()) writer->flush();
    std::ifstream in(Places::forCurrentUser().logsDir() + "/qd.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace velmor::test
