#pragma once
// The process-wide values every sub-command starts from, and the two helpers of the entry point:
// the option reader and the error exit. Set once by the entry point, before dispatch.

#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct HelperProcess {
    std::vector<std::string> argv;  // after the program name; the sub-command word first
    std::string me;                 // the helper's own program path

    // The program path of this process (see HelperLock::path), or `argv0` when none is reported.
    static std::string ownPath(const std::string& argv0);

    // The element after the first occurrence of `name`; nothing when absent or last.
    static std::optional<std::string> value(const std::vector<std::string>& argv, const std::string& name);

    // "velmor-helper: " + message + newline in one write to standard error, then exit.
    [[noreturn]] static void fail(const std::string& message, int status);
};

}  // namespace velmor
