#pragma once
// The two sub-commands between Claude Code and a hosted run's guard. `guard` is the hook command
// of the run's plugin: at the start it tells the helper the hooks are live (the canary); before
// every tool call it hands the hook input to a child of its own (`guard-check`) under a hard time
// limit and prints the decision. `guard-check` applies the guard rules under the run's
// "guard.json" and, for an acting run, asks the helper for the final verdict; a local deny is
// final. Whatever happens in the child, the parent prints a refusal within its limits, and the
// parent itself is ended by an alarm the hook line turns into a refusal: no path lets a call
// through unchecked.
//
// Limits, outermost first: Claude Code's 15 s hook time-out, the parent's 9 s alarm, the child's
// 4.5 s, the helper's 3.5 s; standard input is read within 3 s by each process.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/guard/GuardContext.h"
#include "shared/guard/GuardLocal.h"
#include "shared/guard/GuardRequest.h"
#include "shared/guard/GuardVerdict.h"

namespace velmor {

class GuardShim {
public:
    static constexpr unsigned kAlarmSeconds = 9;
    static constexpr double kChildSeconds = 4.5;
    static constexpr double kHelperSeconds = 3.5;
    static constexpr double kInputSeconds = 3.0;
    static constexpr std::size_t kMaxInput = 1048576;
    static constexpr std::size_t kMaxLocal = 4194304;
    static constexpr std::size_t kMaxChildOutput = 65535;

    static constexpr const char* kStopped =
        "Velmor's guard stopped before it could check that. Nothing was done.";

    using Rules = std::function<GuardVerdict(const GuardRequest&, const GuardContext&)>;

    // `guard`: arguments after the program name, and this executable's path.
    static int parent(const std::vector<std::string>& argv, const std::string& executable);
    // `guard-check`.
    static int child(const std::vector<std::string>& argv);
    static GuardVerdict check(const std::optional<std::string>& plugin,
                              const std::optional<std::string>& input, const std::optional<std::string>& sha,
                              const Rules& rules = localRules());

    // Standard input within `seconds`; nothing on time-out, error or more than 1 MiB.
    static std::optional<std::string> readInput(double seconds, int fd = 0);
    // "guard.json" of a plugin folder: a regular file of this user, one link, no group or other
    // bits, at most 4 MiB, matching `sha` when given (any letter case), decodable.
    static std::optional<GuardLocal> loadLocal(const std::string& plugin,
                                               const std::optional<std::string>& sha);
    // Runs a program (no shell) with `input` on its stdin; its stdout when it exits 0 in time.
    static std::optional<std::string> runChild(const std::string& program,
                                               const std::vector<std::string>& args, const std::string& input,
                                               double seconds);
    // The same check in a forked copy of this process, running `child(args)`.
    static std::optional<std::string> runForked(const std::vector<std::string>& args,
                                                const std::string& input, double seconds);
    // Prints the hook output of a verdict (nothing for pass). Always 0.
    static int emit(const GuardVerdict& verdict);
    static std::optional<std::string> value(const std::vector<std::string>& argv, const std::string& name);

    // The guard rules this build decides with.
    static Rules localRules();
};

}  // namespace velmor
