#pragma once
// The seam through which the helper link starts the helper: the runner bridge's "helper start"
// verb. The application wires the runner bridge's implementation in; tests hand in a fake that
// starts a test peer. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class HelperLauncher {
public:
    // How one runner run ended: status 0 when it did what it was asked.
    struct Ending {
        int status = 0;
        std::optional<std::string> note;  // one sentence for the person, when the run failed
        std::optional<long> pid{};        // the program the run started, when it says so
    };

    virtual ~HelperLauncher() = default;

    // Whether the installed runner knows `verb`.
    virtual bool takes(const std::string& verb) = 0;
    // Starts the runner with `arguments` (verb first) and `input` on its standard input. False
    // when it could not begin; otherwise `onDone` runs once, later, on the main thread.
    virtual bool run(const std::vector<std::string>& arguments, const std::string& input,
                     std::function<void(Ending)> onDone) = 0;
};

}  // namespace velmor
