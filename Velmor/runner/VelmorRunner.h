#pragma once
// The one way the application runs a runner verb. run() decides whether the verb may start,
// refuses with a fixed sentence and status 3 when it may not, puts the route's API key on the
// first line of standard input for key verbs, builds the whole argument vector (route, key flag,
// model, spending caps, grants, engine, verb, the user's folder, the caller's words) and starts
// the runner. Callbacks come on the main thread, never before run() has returned.
//
// What the bridge needs from the rest of the application comes in through Dependencies, so tests
// hand in fakes and the other subsystems plug themselves in when they are made.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/runner/VelmorKeyRead.h"
#include "Velmor/runner/VelmorRoute.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "Velmor/runner/VelmorSettingResult.h"

namespace velmor {

class VelmorRunHandle;
class VelmorRunnerFiles;

class VelmorRunner : public QObject {
    Q_OBJECT
public:
    using Ending = VelmorRunnerEnding;
    using JsonDone = std::function<void(const std::optional<nlohmann::json>& object, const Ending&)>;
    using Words = std::vector<std::string>;
    // Starts one runner process; RunnerProcess::launch unless a test hands in its own.
    using Launch = std::function<void(const std::string& program, const Words& args,
                                      std::optional<std::string> input, RunnerLineCallback onLine,
                                      RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle)>;

    struct Deps {
        VelmorRunnerFiles* files = nullptr;                     // required
        std::function<VelmorRoute()> currentRoute{};            // the chosen AI route
        std::function<std::optional<std::string>()> folderTop;  // the user's folder in use
        VelmorKeyReader readKey;                                // keyring read
        std::function<Words(const std::string& verb, VelmorRoute)> budgetFlags{};
        std::function<Words()> grantFlags{};
        std::function<std::optional<std::string>(const Words& args, VelmorRoute)> modelFor{};
        // Writes today's day file, then calls its argument (skill and job runs wait for it).
        std::function<void(std::function<void()>)> writeDay;
        std::function<void(const std::string&)> log{};  // appendAppLog when not given
        // Empty on purpose in the application, which runs on the steady clock (a test's own).
        std::function<double()> monotonicSeconds{};
        // The `terminal` verb opens a window of another program: the island folds out of its way
        // first (true when it folded), and comes back when the verb failed, to say why.
        std::function<bool()> foldForWindow;
        std::function<void()> unfold;
        Launch launch{};  // RunnerProcess::launch when not given
    };

    static const std::set<std::string>& folderVerbs();
    static const std::set<std::string>& runVerbs();
    static const std::set<std::string>& keyVerbs();

    static constexpr const char* kUpdateFirst =
        "Update the helper first: Getting Started, Settings or Chat has Update the Helper.";
    static constexpr const char* kChooseFolder =
        "Choose your Velmor folder first (Settings, or Getting started).";
    static constexpr const char* kHelperMissing =
        "The helper is not installed yet. Install it first (Getting started, the helper).";

    explicit VelmorRunner(Deps deps, QObject* parent = nullptr);

    // Plug-ins set after construction by the models that own them.
    void setBudgetFlags(std::function<Words(const std::string&, VelmorRoute)> fn) {
        m_deps.budgetFlags = std::move(fn);
    }
    void setGrantFlags(std::function<Words()> fn) { m_deps.grantFlags = std::move(fn); }
    void setModelFor(std::function<std::optional<std::string>(const Words&, VelmorRoute)> fn) {
        m_deps.modelFor = std::move(fn);
    }
    void setCurrentRoute(std::function<VelmorRoute()> fn) { m_deps.currentRoute = std::move(fn); }
    void setFolderTop(std::function<std::optional<std::string>()> fn) { m_deps.folderTop = std::move(fn); }
    void setKeyReader(VelmorKeyReader fn) { m_deps.readKey = std::move(fn); }
    void setWriteDay(std::function<void(std::function<void()>)> fn) { m_deps.writeDay = std::move(fn); }

    VelmorRunnerFiles& files() const { return *m_deps.files; }
    VelmorRoute currentRoute() const;
    std::optional<std::string> folderTop() const;

    // True: the callbacks will come (the run started or was refused). False: nothing started and
    // nothing will be called back. `keepInput` is accepted for callers that pass it; input is
    // always written whole. A given handle is attached to the run so its owner can stop it.
    bool run(const Words& args, std::optional<std::string> input, std::optional<VelmorRoute> route,
             bool keepInput, RunnerLineCallback onLine, RunnerDoneCallback onDone,
             std::shared_ptr<VelmorRunHandle> handle = {});
    // A verb that answers with one JSON object, read from its standard-output lines only.
    bool json(const Words& args, std::optional<VelmorRoute> route, JsonDone done);
    // The argument vector after the route and key flags; absent when it cannot be built.
    std::optional<Words> arguments(const Words& args, VelmorRoute route);
    // Whether the installed runner's text names the word in double quotes (read at most once a
    // second, and at once after the runner files were placed).
    bool takes(const std::string& word);
    // Writes config.json or jobs.json through the runner's setting verb.
    void setting(const std::string& fileName, const nlohmann::json& object,
                 std::optional<std::string> formatted, std::function<void(VelmorSettingResult)> done);

    // The object that starts at the first "{" of a text, when the rest is exactly one object.
    static std::optional<nlohmann::json> objectFrom(const std::string& text);
    // The setting run's ending as an outcome.
    static VelmorSettingResult settingResult(const Ending& ending);

private:
    void refuse(const std::string& sentence, int status, RunnerLineCallback onLine,
                RunnerDoneCallback onDone);
    void log(const std::string& text) const;
    void start(Words argv, std::optional<std::string> input, const std::string& verb,
               RunnerLineCallback onLine, RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle);

    Deps m_deps;
    // Runner-text cache of takes().
    std::string m_scriptText;
    std::string m_scriptStamp;
    double m_scriptLookedAt = 0;
    std::optional<std::string> m_scriptLookedPath;
    std::uint64_t m_seenPlaceCount = 0;
};

}  // namespace velmor
