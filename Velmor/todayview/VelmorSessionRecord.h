#pragma once
// One line of the session log as the Today home reads it.

#include <string>

namespace velmor {

struct VelmorSessionRecord {
    std::string session;
    std::string title = "A session";
    std::string state;  // only "finished" and "failed" mean anything here
    double end = 0;     // seconds since 1970
    bool operator==(const VelmorSessionRecord&) const = default;
};

}  // namespace velmor
