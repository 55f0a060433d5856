#pragma once
// The one place that starts the user's document actions: each is one run of the runner's "skill"
// verb with the user's words on standard input, exactly as typed. One run record per action key
// (at most one run per key), a progress line while it works, one outcome line after it ends, and
// a hook after every run so the sheet reloads what the run wrote. Every run has a time limit:
// past it the run's process group is stopped and the key works again. Main thread only.

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/Clock.h"
#include "Velmor/runner/RunnerProcess.h"

namespace velmor {

class VelmorRunHandle;
class VelmorTalkInput;

class VelmorActions : public QObject {
    Q_OBJECT
public:
    enum class Verb { Readback, Accept, Reject, Idea, File, ScheduleNew, StillRight, ChangeIt };

    struct Run {
        enum class State { Working, Done, Failed };
        State state = State::Working;
        std::string line;
        double started = 0;  // wall-clock seconds
        friend bool operator==(const Run&, const Run&) = default;
    };

    struct Deps {
        // Starts a runner run (the bridge's run with no route and keep-input off); false when
        // nothing started and nothing will be called back.
        std::function<bool(const std::vector<std::string>& args, const std::string& input, RunnerLineCallback,
                           RunnerDoneCallback, std::shared_ptr<VelmorRunHandle>)>
            run;
        Clock* clock = nullptr;  // required: the time limit and durations
        // Seconds since the epoch; the application leaves it empty for the system clock (a test's own).
        std::function<double()> wallTime = nullptr;
        std::function<void(const std::string&)> log;  // appendAppLog when empty
        double timeLimitSeconds = 20 * 60;
        // The voice input the words boxes over these actions fill their fields through; none: a
        // box's Talk says voice input is not here.
        VelmorTalkInput* talk = nullptr;
    };

    explicit VelmorActions(Deps deps, QObject* parent = nullptr);

    static std::string raw(Verb verb);
    static std::optional<Verb> verb(const std::string& raw);
    static bool needsId(Verb verb);
    static std::string key(Verb verb, const std::optional<std::string>& id);
    static std::optional<std::vector<std::string>> arguments(Verb verb, const std::optional<std::string>& id,
                                                             const std::string& words);
    // A four-digit id ("[0-9]{4}", ASCII digits only); read-backs may add one capital letter.
    static bool decisionId(const std::string& id);
    static bool readbackId(const std::string& id);

    bool send(Verb verb, const std::optional<std::string>& id, const std::string& words);
    std::optional<Run> run(const std::string& key) const;
    void clear(const std::string& key);
    const std::map<std::string, Run>& runs() const { return m_runs; }
    bool anyWorking() const;
    VelmorTalkInput* talk() const { return m_deps.talk; }

    std::function<void()> afterRun;

signals:
    void runsChanged();

private:
    void store(const std::string& key, Run run);
    void log(const std::string& line) const;
    double wallNow() const;

    Deps m_deps;
    std::map<std::string, Run> m_runs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
