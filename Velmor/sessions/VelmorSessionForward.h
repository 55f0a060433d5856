#pragma once
// Going to a session: its terminal or editor window when it runs in one; a background job where
// it is shown, else attached in a new terminal; an ended session resumed in a new terminal. Every
// terminal opens through the runner's `terminal` verb; what cannot be opened is copied for the
// person to paste. Notes come back through `note`, also after a runner run ends. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/board/BoardSession.h"

namespace velmor {

class HostDesktop;
class VelmorBoard;

class VelmorSessionForward {
public:
    using Words = std::vector<std::string>;
    // Starts one runner run without input: each output line, then its exit status once. Answers
    // whether the run was taken (false when it cannot start, as without a runner).
    using Run = std::function<bool(const Words& args, std::function<void(const std::string&)> onLine,
                                   std::function<void(int status)> onEnd)>;

    struct Deps {
        VelmorBoard* board = nullptr;    // required
        HostDesktop* desktop = nullptr;  // required
        Run run;
        std::function<std::optional<int>()> runnerVersion;  // the installed runner's version
        std::function<void(const std::string&)> note;       // shown to the person
        std::function<void(const std::string&)> log;        // appendAppLog when not given
    };

    // An application answer of the runner's VIEWER line.
    struct ViewerPlace {
        enum class Kind { Elsewhere, App, Nothing };
        Kind kind = Kind::Nothing;
        std::string bundleId;
        std::optional<std::string> tty;
        bool operator==(const ViewerPlace&) const = default;
    };

    static constexpr std::string_view kViewerPrefix = "velmor-runner: VIEWER ";
    static constexpr const char* kUnknownTerminal =
        "This session is still open in a terminal Velmor does not know; find it there.";

    explicit VelmorSessionForward(Deps deps);

    void takeMeTo(const std::string& id);
    void openInTerminal(const BoardSession& session);
    void goToBackground(const std::string& job, const BoardSession& session);
    void attach(const std::string& job, const std::string& folder, const std::optional<ClaudeHost>& host,
                const std::optional<std::string>& config);
    // What takeMeTo does for one session, for callers that hold the session itself.
    void go(const BoardSession& session);
    // go() for a page that shows its words beside the button: what it says at once (a window that
    // would not come forward, a terminal Velmor does not know) is answered, not noted; words that
    // come after a runner run still go to `note`.
    std::string goHere(const BoardSession& session);

    static std::string refusedWords(const std::string& line);
    static ViewerPlace viewerPlace(const std::optional<std::string>& text);
    static bool viewerViaAgents(const std::optional<std::string>& text);

private:
    bool gate(int version) const;
    // "--config" and the folder, when it may be passed to `terminal`.
    Words configWords(const std::optional<std::string>& config) const;
    void fallback(const std::string& job, const std::optional<ClaudeHost>& host,
                  const std::optional<std::string>& config);
    void say(const std::string& text) const;
    void log(const std::string& text) const;
    ClaudeHost hostFor(const ViewerPlace& place, const std::optional<std::string>& text,
                       const BoardSession& session) const;

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::string* m_saidHere = nullptr;  // while goHere runs
};

}  // namespace velmor
