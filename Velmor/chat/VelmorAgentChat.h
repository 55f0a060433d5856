#pragma once
// Today's folders given to the chat's AI, which folders may be given at all, and the record of
// every chat turn handed to the helper. Also the AI lines of a day as thread entries, their merge
// with the runner's record, and the hand-off of an AI line to a terminal.
//
// The choice is kept in the settings under one day key, so it survives a relaunch on the same day
// and starts empty on a new one; at most 8 folders a day. Main thread only; changes are published
// with changed().

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <vector>
#include "Velmor/core/SettingsKeys.h"

#include "Velmor/chat/ChatRecords.h"
#include "Velmor/core/PanelRequest.h"
#include "Velmor/runner/VelmorEntry.h"
#include "shared/agent/TerminalCommand.h"
#include "shared/files/ScratchFolder.h"

class QSettings;

namespace velmor {

class ChatHelperLink;

class VelmorAgentChat : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFoldersKey = defaults::kAgentChatFolders;
    static constexpr std::size_t kMaxFolders = 8;
    static constexpr std::size_t kMaxHiddenNeeds = 256;
    static constexpr const char* kScratchName = kScratchFolderName;

    using TimePoint = std::chrono::system_clock::time_point;

    struct Deps {
        QSettings* settings = nullptr;
        std::function<TimePoint()> now;
        std::string home;                         // the account's home folder
        std::vector<std::string> ownPlaces{};     // the program's and the app's own folders
        std::vector<std::string> helperPlaces{};  // the helper's places
        std::function<std::optional<std::string>()> folderTop = nullptr;
        std::function<std::optional<std::string>()> folderData = nullptr;
        std::optional<std::string> engine{};  // the engine folder, when there is one
        std::function<std::vector<std::string>(const std::string& verb)> budgetFlags = nullptr;
        std::function<std::vector<std::string>(TimePoint)> hiddenNeeds = nullptr;
        PanelRun panels;
        ChatHelperLink* link = nullptr;
        std::function<bool()> answerRunning = nullptr;
        // Runs the runner's terminal verb: each output line, then the exit status once.
        std::function<void(const std::vector<std::string>& args,
                           std::function<void(const std::string&)> onLine,
                           std::function<void(int status)> onDone)>
            runTerminal{};
    };

    explicit VelmorAgentChat(Deps deps, QObject* parent = nullptr);

    const std::vector<std::string>& folders() const { return m_folders; }
    bool working() const { return m_working; }
    void setWorking(bool on);
    const std::optional<std::string>& folderProblem() const { return m_folderProblem; }
    const std::optional<std::string>& terminalProblem() const { return m_terminalProblem; }
    // The folders chosen for today (none when they were chosen on an earlier day).
    std::vector<std::string> current() const;

    void rollDay();
    void pickFolder();
    void add(const std::string& folder);
    void remove(const std::string& folder);
    void talkOnly();
    ChatTurnRecord turn(const std::string& text, const std::vector<std::string>& images,
                        const std::string& id);

    std::vector<std::string> closedPlaces() const;
    std::string scratch() const { return m_deps.home + "/" + kScratchName; }
    // Both sides resolved (links and dot components) before the folder rules are asked.
    static std::optional<std::string> refusal(const std::string& folder,
                                              const std::vector<std::string>& closed,
                                              const std::string& home);

    // The AI lines of a day, as entries; none when the helper gives nothing.
    void entries(const std::string& day, std::function<void(std::vector<VelmorEntry>)> done);
    static std::vector<VelmorEntry> entries(const std::vector<ChatLineRecord>& lines,
                                            const std::string& talk);
    static std::vector<VelmorEntry> merge(std::vector<VelmorEntry> runner, std::vector<VelmorEntry> agent);
    static std::string stableHash(std::string_view text);
    static std::optional<TerminalCommand> handOff(const VelmorEntry& entry);
    static std::optional<std::string> agentMade(const std::string& folder, const std::string& scratch);
    void openInTerminal(const VelmorEntry& entry);

    // The account's home folder from the user database, else $HOME.
    static std::string accountHome();

signals:
    void changed();

private:
    void load();
    void save();
    std::string today() const;

    Deps m_deps;
    std::vector<std::string> m_folders;
    bool m_working = false;
    bool m_backToTalk = false;
    std::optional<std::string> m_folderProblem;
    std::string m_foldersDay;
    std::optional<std::string> m_terminalProblem;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
