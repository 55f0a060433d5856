#pragma once
// The runner verbs the chat runs, as functions so tests script the answers. The app fills them
// from VelmorVerbs (which puts the folder after folder verbs and refuses words that could be read
// as options). Every completion is called once, on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorVerbs.h"

namespace velmor {

struct ChatRunner {
    using Answer = VelmorVerbs::Answer;
    template <typename T>
    using Reply = VelmorVerbs::Reply<T>;
    using Why = std::function<void(std::optional<std::string>)>;

    // Whether the installed runner knows a verb.
    std::function<bool(const std::string& verb)> takes;
    std::function<void(const std::vector<std::string>& args, std::optional<std::string> input,
                       std::function<void(Answer)> done)>
        run;
    std::function<void(const std::string& day, std::function<void(Reply<std::vector<VelmorEntry>>)> done)>
        record;
    std::function<void(const std::string& token, Why done)> forget;
    std::function<void(const std::string& path, std::function<void(Reply<VelmorVerbs::ReportText>)> done)>
        report;
    std::function<void(const std::string& name, Why done)> undoReminder;
    // The terminal verb: each output line, then the exit status once.
    std::function<void(const std::vector<std::string>& args, std::function<void(const std::string&)> onLine,
                       std::function<void(int status)> onDone)>
        terminal;

    // Wired to a VelmorVerbs and its runner.
    static ChatRunner over(VelmorVerbs& verbs, class VelmorRunner& runner);
};

}  // namespace velmor
