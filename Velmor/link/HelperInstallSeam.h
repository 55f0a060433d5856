#pragma once
// What the helper install prompt needs of the runner bridge and of the chat page's model. The
// application wires both in; tests hand in a fake. Main thread only.

#include <optional>
#include <string>

namespace velmor {

class HelperInstallSeam {
public:
    virtual ~HelperInstallSeam() = default;

    // Runner bridge: whether the runner script is installed and executable.
    virtual bool runnerInstalled() = 0;
    // Asks the person `question` once; true when they agree to the copy.
    virtual bool confirmCopy(const std::string& question) = 0;
    // Runner bridge: copies the runner files; nothing on success, else one sentence for the person.
    virtual std::optional<std::string> installHelper() = 0;

    // Chat model: its published "installed" flag.
    virtual void setInstalled(bool installed) = 0;
    // Chat model: clears "checkedVersion" so the next check runs.
    virtual void clearCheckedVersion() = 0;
    // Chat model: sets "checkedVersion" and runs the runner verb "version" with its handlers.
    virtual void checkVersion() = 0;

    // Runner files: Velmor's package was removed while it runs, so there is nothing to update from.
    virtual bool velmorRemoved() = 0;
    // Ends the application.
    virtual void quit() = 0;
};

}  // namespace velmor
