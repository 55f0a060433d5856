/*
 * Wires the chat's runner functions to a live VelmorVerbs and VelmorRunner. The verb calls pass
 * straight through to VelmorVerbs, while takes and terminal go to the runner itself.
 */
#include "Velmor/chat/ChatRunner.h"

#include "Velmor/runner/VelmorRunner.h"

namespace velmor {

// The lambdas hold plain references, so both arguments must outlive the returned ChatRunner and
// its copies.
ChatRunner ChatRunner::over(VelmorVerbs& verbs, VelmorRunner& runner) {
    ChatRunner r;
    r.takes = [&runner](const std::string& verb) { return runner.takes(verb); };
    r.run = [&verbs](const std::vector<std::string>& args, std::optional<std::string> input,
                     std::function<void(Answer)> done) {
        verbs.run(args, std::move(input), std::move(done));
    };
    r.record = [&verbs](const std::string& day, auto done) { verbs.record(day, std::move(done)); };
    r.forget = [&verbs](const std::string& token, Why done) { verbs.forget(token, std::move(done)); };
    r.report = [&verbs](const std::string& path, auto done) { verbs.report(path, std::move(done)); };
    r.undoReminder = [&verbs](const std::string& name, Why done) {
        verbs.undoReminder(name, std::move(done));
    };
    r.terminal = [&runner](const std::vector<std::string>& args,
                           std::function<void(const std::string&)> onLine, std::function<void(int)> onDone) {
        const bool started = runner.run(
            args, std::nullopt, std::nullopt, false, [onLine](const std::string& line) { onLine(line); },
            [onDone](const VelmorRunnerEnding& ending) { onDone(ending.status); });
        // A runner that did not start sends no ending, so the status is given here; without it the
        // caller would wait for onDone forever. As 127 is not 0, a caller that tests for 0 sees a
        // failure.
        if (!started) onDone(127);
    };
    return r;
}

}  // namespace velmor
