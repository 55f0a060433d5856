#pragma once
// Everything else the island reads or asks of the rest of the application: the summary store, the
// reminder presenter, the stage and floating character, the page sheet, the chat model and the
// menu. The shell makes it once every part it reads exists, with every function set, before any of
// the island's views; the functions are constant after that. Main thread only.

#include <QObject>
#include <functional>
#include <optional>
#include <string>

namespace velmor {

class IslandNeighbours : public QObject {
    Q_OBJECT
public:
    // The home view's row for the first setup problem: its sentence, its button's words and the fix.
    struct SetupLine {
        std::string text;
        std::string shortText;
        std::function<void()> run;
    };

    // Every member is set: the whole-shell test checks the shell's bag member by member.
    struct Deps {
        // Summary store.
        std::function<int()> storeNeedsCount;
        std::function<bool()> storeHasSummary;
        std::function<bool()> storeHasRingDecision;
        // The ring decision's days to revisit (0 when missing); asked only when there is one.
        std::function<int()> ringDaysToRevisit;
        std::function<void()> storeStart;
        std::function<void()> storeStartSoon;
        // Stage and floating character.
        std::function<bool()> stageShowing;
        std::function<bool()> floatingVisible;
        std::function<void()> avoidIsland;
        // Page sheet: the current location is the chat page with nothing open in it; its page's raw
        // value; showing a page ("today", "needs", "sessions", "decisions", "files", "chat", …);
        // growing the island into the sheet; the sheet's own keys.
        std::function<bool()> sheetOnBareChat;
        std::function<std::string()> sheetCurrentPage;
        std::function<void(const std::string& page)> showPage;
        std::function<void()> showPages;
        std::function<void()> growSheet;
        std::function<bool(int key, int modifiers)> sheetKeys;
        // Chat, scheduled work and document actions, for the mood.
        std::function<bool()> chatRunning;
        std::function<bool()> todayRunning;
        std::function<bool()> schedulerRunning;
        std::function<bool()> actionsRunning;
        std::function<void()> chatFocusRequest;
        // The application menu and modal state.
        std::function<void()> popUpIslandMenu;
        std::function<bool()> appHasModalWindow;
        // The home view: the user's folder is chosen, or the demo stands in; the store has its
        // for-you record; the letter's sentence for it; the first setup problem; the home view's
        // refresh when it shows.
        std::function<bool()> folderHasTop;
        std::function<bool()> folderIsDemo;
        // The desktop shows no tray, so the tray's menu is not there to choose a folder from; the
        // home view offers the folder chooser itself.
        std::function<bool()> trayMissing;
        std::function<void()> chooseFolder;
        std::function<bool()> storeHasForYou;
        std::function<std::string()> letterSentence;
        std::function<std::optional<SetupLine>()> setupProblem;
        std::function<void()> homeRefresh;
        // The reduce-motion preference.
        std::function<bool()> reduceMotion;
    };

    explicit IslandNeighbours(Deps deps, QObject* parent = nullptr);

    const Deps& deps() const { return m_deps; }

signals:
    // The page sheet model changed.
    void sheetChanged();
    // The summary store, the stage's `showing` or the floating character's `visible` changed.
    void restingChanged();
    // The chat, Today, scheduler, store or document actions changed (for the mood).
    void moodSourcesChanged();

private:
    const Deps m_deps;
};

}  // namespace velmor
