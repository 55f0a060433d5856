#pragma once
// The one first-run setup model: the current step, a mark per step, whether setup was ever
// finished, the status line of each step's action, the about-you answers and the get-to-know-you
// draft. The step, the marks and the finished flag live in the settings; the answers live in the
// user's folder (me/manual.md and config.json). A step's view never writes a file or runs
// anything itself: it calls these operations and shows the published state. Main thread only.
//
// Everything outside setup comes in through Dependencies, so tests hand in fakes and the shell
// plugs the real subsystems in.

#include <QObject>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/PanelRequest.h"
#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorVerbs.h"
#include "Velmor/setup/KnowDraft.h"
#include "Velmor/setup/SetupStep.h"

class QSettings;

namespace velmor {

class VelmorSetup : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kStepKey = "velmorSetupStep";
    static constexpr const char* kMarksKey = "velmorSetupMarks";
    static constexpr const char* kFinishedKey = "velmorSetupFinished";
    static constexpr int kOpenDelayMs = 800;

    static constexpr const char* kNoHelper = "The helper is not installed yet (step 3).";
    static constexpr const char* kNoEngine = "This copy of Velmor has no engine inside it.";
    static constexpr const char* kNotMade =
        "The folder was not made. Try again, or pick another place for it.";
    static constexpr const char* kMadeNotOpened = "The folder was made but could not be opened.";
    static constexpr const char* kFolderFirst =
        "Make or choose your folder first (step 5): the answers are kept there.";
    static constexpr const char* kNotKept = "Could not keep your answers in your manual: ";
    static constexpr const char* kConfigLag =
        "Your answers are in your manual, but not your name and the work-computer answer: ";
    static constexpr const char* kNoDraft = "No draft was written: ";
    static constexpr const char* kManualPath = "me/manual.md";

    using Words = std::vector<std::string>;
    using ConfigEdit = std::function<void(nlohmann::json&)>;

    struct ConfigRead {
        enum class Kind { Found, Missing, Refused };
        Kind kind = Kind::Missing;
        nlohmann::json object = nlohmann::json::object();
    };

    struct Deps {
        QSettings* settings = nullptr;                             // required
        std::function<double()> now;                               // seconds; the system clock when not given
        std::function<void(int ms, std::function<void()>)> later;  // QTimer when not given
        std::function<void(const std::string&)> log;               // appendAppLog when not given
        std::function<std::string()> today;                        // "yyyy-MM-dd"; local date when not given
        std::string home;                                          // the account's home

        // Runner files and the chat model's facts about them.
        std::function<bool()> runnerInstalled;
        std::function<VelmorHelperState::Kind()> helperState;  // for the version last reported
        std::function<void()> refreshHelperFacts;
        std::function<std::optional<std::string>()> installHelper;
        std::function<std::optional<std::string>()> bundledEngine;
        std::function<bool(const std::string&)> runnerTakes;
        // A runner run on the chosen route: false when nothing started.
        std::function<bool(const Words&, std::optional<std::string> input, RunnerLineCallback,
                           RunnerDoneCallback)>
            run;
        std::function<void(std::function<void(VelmorVerbs::Reply<VelmorVerbs::Manual>)>)> manualShow;
        std::function<void(const std::string& sha, VelmorVerbs::Why)> manualAccept;
        std::function<void()> manualCheck;

        // The user's folder.
        std::function<std::optional<std::string>()> folderTop;
        std::function<std::optional<std::string>()> folderData;
        std::function<bool()> isDemo;
        std::function<std::optional<std::string>()> folderProblem;
        std::function<bool(const std::string&)> isProductFolder;
        std::function<bool(const std::string&)> useFolder;  // use(path, save: true, movedFrom: none)
        std::function<void()> chooseFolder;
        std::function<void()> leaveDemo;
        // Makes the demo folder: its path, or the reason it could not be made.
        std::function<std::pair<std::optional<std::string>, std::string>()> makeDemo;
        std::function<void(const std::string&)> useDemo;
        PanelRun panels;
        std::function<std::string(const std::string&)> written;  // a path as config.json writes it

        // Settings file, grants, places, summary store and sheet.
        std::function<ConfigRead()> readConfig;
        std::function<std::optional<std::string>(bool direct, ConfigEdit)> changeConfig;
        std::function<std::optional<nlohmann::json>(const std::string&)> grantValue;
        std::function<void(const std::string&, const std::optional<nlohmann::json>&)> setGrant;
        std::function<void()> placesReload;
        std::function<void()> storeStartSoon;
        std::function<void()> storeReload;
        std::function<void(const std::string& page)> showPage;  // show the page, then grow the island
        std::function<void()> openSheet;
    };

    struct KnowSource {
        const char* key;
        const char* label;
    };
    static const std::vector<KnowSource>& knowSourceNames();

    VelmorSetup(Deps deps, QObject* parent = nullptr);

    // State.
    SetupStep step() const { return m_step; }
    const std::map<SetupStep, SetupMark>& marks() const { return m_marks; }
    bool finished() const { return m_finished; }
    const std::optional<std::string>& helperLine() const { return m_helperLine; }
    bool folderBusy() const { return m_folderBusy; }
    const std::optional<std::string>& folderLine() const { return m_folderLine; }
    const std::optional<std::string>& youLine() const { return m_youLine; }
    const std::optional<std::string>& zazoLine() const { return m_zazoLine; }
    const KnowState& know() const { return m_know; }
    const std::vector<KnowLine>& knowLines() const { return m_knowLines; }
    const std::map<std::string, bool>& knowSources() const { return m_knowSources; }

    // The answers, written by the about-you step's fields.
    std::string name, work, writeTo;
    std::optional<bool> workComputer;
    void answersEdited() { emit changed(); }
    void setStruck(std::size_t index, bool struck);

    // Moving through setup.
    void startIfNeeded();
    void open();
    void go(SetupStep step);
    void mark(SetupStep step, SetupMark mark);
    void finish();
    std::optional<SetupMark> shownMark(SetupStep step) const;

    // Actions.
    void tryZazo();
    void installHelper(bool stay);
    void makeFolder();
    void chooseExisting();
    void saveAnswers();
    static std::string plain(const std::string& refusal, const std::string& home);

    // Getting to know you.
    void loadKnowSources();
    void setKnowSource(const std::string& key, bool on);
    void draftKnow();
    void writeKnow();

signals:
    void changed();

private:
    double now() const;
    void log(const std::string& text) const;
    void later(int ms, std::function<void()> fn);
    void enter(SetupStep step);
    void saveMarks();
    void refreshHelperFacts();
    void loadAnswers();
    void recordManual(const std::string& before, const std::string& written);
    bool loadDraft();
    void runKnow(std::optional<std::string> words, std::function<void(bool, std::string)> then);
    void folderEnded(const std::string& place, const VelmorRunnerEnding& ending,
                     const std::optional<std::string>& refusal, bool made);

    Deps m_deps;
    SetupStep m_step = SetupStep::Welcome;
    std::map<SetupStep, SetupMark> m_marks;
    bool m_finished = false;
    std::optional<std::string> m_helperLine;
    bool m_folderBusy = false;
    std::optional<std::string> m_folderLine;
    std::optional<std::string> m_youLine;
    std::optional<std::string> m_zazoLine;
    double m_began = 0;
    KnowState m_know;
    std::vector<KnowLine> m_knowLines;
    std::map<std::string, bool> m_knowSources;
};

}  // namespace velmor
