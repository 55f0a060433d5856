#pragma once
// The settings file, looked at before the settings library opens it: never waited on (a named
// pipe in its place would hold the start for ever) and refused when it is not a regular file of
// text this user can read. A damaged file is moved aside rather than written over, so nothing in
// it is lost. Any thread; no state.

#include <ctime>
#include <optional>
#include <string>

#include "shared/core/Status.h"

namespace velmor {

struct SettingsFileCheck {
    // Nothing when the file is usable or not there yet; otherwise what is wrong with it, as the
    // end of a sentence that begins with its path ("is a folder").
    static std::optional<std::string> problem(const std::string& path);
    // Renames the file to "<path>.damaged-<yyyyMMdd-HHmmss>" (a count added when that is taken):
    // its new path.
    static Result<std::string> setAside(const std::string& path, std::time_t now);
    // The sentence for the person and the log.
    static std::string sentence(const std::string& path, const std::string& problem,
                                const Result<std::string>& aside);
};

}  // namespace velmor
