#pragma once
// The AI's acts and the cards that carry them out: keeping and reminding at once when the person's
// own words asked for it, suggestions that wait for a yes (keep, remind, replace, read back,
// forget), order cards, reminder cards and project cards. Nothing here acts on the AI's word
// alone: an act the person did not ask for becomes a card.
//
// Threads: the main thread only. Runner and helper answers arrive there and are dropped once this
// is gone; an answer for a card of a folder the person switched away from lands with that card.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/chat/ChatRecords.h"
#include "Velmor/chat/ChatRunner.h"
#include "Velmor/chat/VelmorNote.h"
#include "Velmor/chat/VelmorThreadReports.h"
#include "Velmor/runner/VelmorEntry.h"
#include "shared/text/ActWords.h"

namespace velmor {

class ChatHelperLink;
class VelmorThreadNotes;

class VelmorThreadActs {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using WaitingReadBack = VelmorThreadReports::WaitingReadBack;

    struct Deps {
        const ChatRunner* runner = nullptr;
        ChatHelperLink* link = nullptr;
        VelmorThreadNotes* notes = nullptr;  // the cards the acts add and change
        std::function<std::optional<std::string>()> folderData;
        std::function<void()> schedulerReload;
        // The report numbers filed so far, the read-backs waiting, and their filing.
        std::function<std::vector<std::string>()> filedNumbers;
        std::function<std::vector<WaitingReadBack>()> waitingReadBacks;
        std::function<void(const std::vector<WaitingReadBack>& items, const std::string& words,
                           std::function<void(std::string line, bool ok)> done)>
            fileReadBacks;
        // Today's lines, their refresh, and forgetting lines of the new chat (`done` hears whether
        // the helper answered).
        std::function<const std::vector<VelmorEntry>*()> todayEntries;
        std::function<void()> reloadToday;
        std::function<void(const std::vector<VelmorEntry>& lines, std::function<void(bool)> done)>
            forgetAgent;
        std::function<void(const std::string&)> log;
        std::function<TimePoint()> now;
    };

    explicit VelmorThreadActs(Deps deps);
    ~VelmorThreadActs();
    VelmorThreadActs(const VelmorThreadActs&) = delete;
    VelmorThreadActs& operator=(const VelmorThreadActs&) = delete;

    // An act of the turn under way, after line `after`; `turnWords` are the person's words of it.
    void agentAct(const ChatActRecord& act, const std::optional<std::string>& after,
                  const std::string& turnWords);

    void acceptSuggestion(const std::string& id);
    void unmarkSuggestion(const std::string& id);
    void keepOrder(const std::string& id);
    void undoReminder(const std::string& id);
    void setReminderCard(const std::string& id);
    void undoReminderCard(const std::string& id);
    void actProject(const std::string& id, bool whenFree);

private:
    using Token = std::weak_ptr<bool>;
    Token token() const { return m_alive; }
    TimePoint now() const { return m_deps.now(); }

    void setReminder(const std::string& text, const ActWords::When& when, const std::string& words,
                     const std::optional<std::string>& after);
    void keepAtOnce(const ChatActRecord& act, const std::string& text, const std::string& words,
                    const std::optional<std::string>& after);
    void agentReadBack(const ChatActRecord& act, bool own, const std::string& words,
                       const std::optional<std::string>& after);
    void mark(const VelmorSuggestion& suggestion, bool undo,
              std::function<void(VelmorNote::SuggestionState)> then);
    void setSuggestionState(const std::string& id, VelmorNote::SuggestionState state);
    void keepText(const std::string& text,
                  std::function<void(std::string line, std::optional<std::string> file, bool kept)> done);
    void remindVerb(
        const std::string& text, const ActWords::When& when, const std::string& words,
        std::function<void(std::optional<std::string> name, std::optional<std::string> why)> done);
    void projectAnswered(const std::string& id, const VelmorNote::ProjectCard& card,
                         const std::optional<std::string>& after, const ChatRunner::Answer& a);

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
