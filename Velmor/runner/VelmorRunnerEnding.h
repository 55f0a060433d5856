#pragma once
// The end of one runner run: its status, the cleaned tail of its standard error and the runner's
// status lines ("velmor-runner: WORD text") from standard error. Also the rules that turn a run
// into a status and into the one sentence the person sees. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct VelmorRunnerEnding {
    // How the runner process ended, as waitpid told it.
    struct Exit {
        enum class Kind { Exited, Signalled, NotStarted };
        Kind kind = Kind::Exited;
        int code = 0;  // the exit code, or the signal number
    };

    static constexpr std::string_view kPrefix = "velmor-runner: ";
    static constexpr std::size_t kMaxRunnerLines = 200;
    // The sentence for a run that stopped without a word of why.
    static constexpr const char* kSilentStop =
        "It stopped before it finished, and did not say why. Try again; if it happens again, open a "
        "terminal, run claude once and check that it works.";
    // The note of a run whose runner never started (status 127).
    static constexpr const char* kNotStarted = "The helper could not be started.";
    // The refusal of a run asked for while there is no runner to start.
    static constexpr const char* kNoRunner = "The helper is not installed or could not be started.";

    std::int32_t status = 0;
    std::string errorText;
    std::vector<std::string> runnerLines;

    // The text after "velmor-runner: WORD " of the last runner line that begins so.
    std::optional<std::string> line(std::string_view word) const;
    // The "status" text of the RESULT line's JSON object.
    std::optional<std::string> resultStatus() const;
    // The sentence for a run that did not succeed; absent when it succeeded.
    std::optional<std::string> note() const;

    // An exited runner gives its code, one killed by signal n gives 128 + n, one that never
    // started 127. Without an exit (absent), the status lines decide: the RESULT line's non-zero
    // "exit", 3 for a REFUSED line, 5 for a SKIPPED line, else 1.
    static std::int32_t statusOf(const std::optional<Exit>& exit,
                                 const std::vector<std::string>& runnerLines);
    // The last run of decimal digits; absent without one or past 9 digits.
    static std::optional<std::int32_t> lastNumber(std::string_view text);
    // Without control and format characters, trimmed, at most 200 characters.
    static std::string shown(std::string_view text);
    // Control (Cc) and format (Cf) characters removed, white space trimmed at both ends.
    static std::string clean(std::string_view text);
    static std::string errorWords(std::string_view word);
};

// Trims white space and line ends from both ends (ASCII and Unicode white space).
std::string trimmedText(std::string_view text);
// The text with its first character in upper case.
std::string upperFirst(std::string_view text);

}  // namespace velmor
