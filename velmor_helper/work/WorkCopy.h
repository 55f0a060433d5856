#pragma once
// Everything background work does with git and with private copies of a project: whether a copy
// can be made, making it from the last commit on its own branch, two fingerprints taken right
// after, and the check, before the person takes a piece over, that nothing was planted in or
// around the copy that their own Claude Code or git would load (instruction and settings files,
// changed git settings or hooks, any file the guard's code-runs-later table names).
//
// Only /usr/bin/git is run, with a fixed environment and options that switch off hooks, the file
// monitor and every transport but local files. Stateless and blocking: the work host calls these
// off its own strand. Any thread.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/core/Status.h"
#include "velmor_helper/base/ProgramRun.h"

namespace velmor::WorkCopy {

struct Ran {
    int status = -1;
    std::string output;  // the first 65,536 bytes of standard output
};

struct Failure {
    enum class Kind { failed, noGit, notARepo };
    Kind kind = Kind::failed;
    std::string sentence;  // for `failed`
};

struct Prints {
    std::string config;  // SHA-256 of .git/config
    std::string loaded;  // print of every loaded file and .claude entry
};

constexpr std::size_t kOutputHead = 65536;
constexpr std::size_t kMaxEntries = 1000000;

// The five names Claude Code loads from a folder; compared lower-cased.
const std::vector<std::string>& loadedNames();
// Put before every git command line.
const std::vector<std::string>& safe();

// None when the program could not start or ran past the time-out (then it was killed).
std::optional<Ran> run(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& folder, const ProgramRun::Environment& environment, double seconds);
std::optional<std::string> git();
ProgramRun::Environment environment(const std::string& home);
bool possible(const std::string& project, const std::string& home);
std::optional<std::string> configDigest(const std::string& folder);
// A print of every file Claude Code loads, every .claude entry, every file the guard's
// code-runs-later table names and everything in a git folder below the top.
// A walk given `until` stops there: nothing is returned and `late` (when given) is set.
using Until = std::optional<std::chrono::steady_clock::time_point>;
std::optional<std::string> loadedPrint(const std::string& folder, Until until = std::nullopt,
                                       bool* late = nullptr);
Result<Prints, Failure> make(const std::string& project, const std::string& copy, const std::string& id,
                             const std::string& home);
// A short phrase naming the first planted thing found, or none when the copy is clean.
std::optional<std::string> planted(const std::string& copy, const std::string& own,
                                   const std::vector<std::string>& above,
                                   const std::optional<std::string>& config,
                                   const std::optional<std::string>& loaded, Until until = std::nullopt,
                                   bool* late = nullptr);

}  // namespace velmor::WorkCopy
