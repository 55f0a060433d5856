#pragma once
// The sheet's Chat page: the header ("Chat" and where the AI works), then either the conversation
// column (the thread, the composer, and the select-text layer over them) or, while the runner is
// missing, outdated or lacks the chat's verbs, the install card. Every link clicked inside it is
// sorted here: a Markdown file of the folder opens in the sheet, an outside link is copied, and
// nothing opens by itself. Main thread.

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/chatview/VelmorChatMore.h"
#include "Velmor/runner/VelmorEntry.h"
#include "shared/cards/CardFacts.h"

class QLabel;
class QStackedWidget;

namespace velmor {

class VelmorAfterMotion;
class VelmorAgentChat;
class VelmorBoard;
class VelmorPageVisits;
class VelmorRemindersSeen;
class VelmorScheduler;
class VelmorChatComposer;
class VelmorChatFocus;
class VelmorChatModel;
class VelmorSelectText;
class VelmorSelectTextLayer;
class VelmorThread;
class VelmorThreadView;
class VelmorTimeline;
class VelmorVoice;

class VelmorChatPage : public QWidget {
    Q_OBJECT
public:
    enum class Readiness { Ready, Install, Outdated };
    enum class HelperState { NotInstalled, NeedsUpdate, Ready };

    struct Deps {
        VelmorChatModel* model = nullptr;
        VelmorThread* thread = nullptr;
        VelmorVoice* voice = nullptr;
        VelmorChatFocus* focus = nullptr;
        VelmorSelectText* select = nullptr;
        std::function<HelperState(std::optional<int> version)> helperState;
        std::function<bool(const std::string& verb)> takes;
        std::function<std::optional<std::string>()> folderTop;
        std::function<bool()> codexRoute;
        // The folder links resolve against: the sheet's override, else the store's root.
        std::function<std::optional<std::string>()> root;
        std::function<void(const std::string& path)> openDocument;
        std::function<void(const std::string& text)> notice;
        std::function<void(const std::string& text)> copy;
        std::function<QWidget*(bool outdated, QWidget* parent)> installCard;
        std::function<bool()> reduceMotion;
        std::function<bool()> mayFocus;
        std::function<void()> sent;
        std::function<std::chrono::system_clock::time_point()> now;
        // The helper's approval cards over the composer; none without a board.
        VelmorBoard* board = nullptr;
        std::function<void(const std::string& cardId, CardChoice choice)> answerCard;
        // The composer's plus menu, folder line, work strip and limit line.
        VelmorAgentChat* agent = nullptr;
        VelmorChatMore::Work work;
        std::function<QWidget*(QWidget* parent)> workStrip;
        std::function<bool()> showsLimitLine;
        std::function<void()> showLimits;
        QString scratchFolder;  // as shown; the composer says it until the first message is sent
        std::function<bool()> beforeFirstMessage;
        // Set reminders' cards stand until their jobs have fired.
        VelmorScheduler* scheduler = nullptr;
        VelmorRemindersSeen* seen = nullptr;
        // An answer's sources: whether the page sheet opens one, and opening it at its line.
        std::function<bool(const VelmorEntry::Source&)> opensSource;
        std::function<void(const VelmorEntry::Source&)> openSource;
        // The application's own moments on the days, and the Today page some of them open.
        VelmorTimeline* timeline = nullptr;
        std::function<void()> openToday;
        // The cards' "Open Settings", and the manual's card among the day's cards.
        std::function<void()> openSettings;
        std::function<QWidget*(QWidget* parent)> manualCard;
        // The sheet's visits and motion: each time the page is really shown (by the rail, a chip or
        // a link), once the motion has settled, onShow() reads the day. Without visits, each
        // showing reads it at once.
        VelmorPageVisits* visits = nullptr;
        VelmorAfterMotion* afterMotion = nullptr;
    };

    explicit VelmorChatPage(Deps deps, QWidget* parent = nullptr);

    // The page's work each time it comes on screen: the runner's state, then the thread's days.
    void onShow();

    VelmorThreadView* threadView() const { return m_thread; }
    VelmorChatComposer* composer() const { return m_composer; }
    VelmorSelectTextLayer* selectLayer() const { return m_select; }
    QLabel* context() const { return m_context; }
    Readiness readiness() const;

    // What a clicked link does.
    enum class LinkCase { Open, NotMarkdown, Copied, NotInFolder };
    struct LinkAction {
        LinkCase c;
        std::string text;
        bool operator==(const LinkAction&) const = default;
    };
    static LinkAction linkAction(const std::string& url, const std::optional<std::string>& root);
    void follow(const QString& link);

    // The sign-in text shown in settings: the part before " · ", with " · no API key" on the
    // Claude login route.
    static std::string shortAuth(const std::string& auth, bool claudeLogin);
    static Readiness readiness(bool installed, HelperState state, bool takesAll);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();

    Deps m_d;
    QLabel* m_context = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_column = nullptr;
    QWidget* m_install = nullptr;
    std::optional<bool> m_installOutdated;
    VelmorThreadView* m_thread = nullptr;
    VelmorChatComposer* m_composer = nullptr;
    VelmorSelectTextLayer* m_select = nullptr;
};

}  // namespace velmor
