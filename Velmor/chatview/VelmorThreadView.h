#pragma once
// The day-by-day thread of the chat: a scroll area of days, each with its title, its lines and the
// conversations of earlier versions, and today's live turn at the bottom; above them the row that
// asks for the day before. While today is read it shows a placeholder, and a conversation that
// cannot be read shows why with "Try again". The rows of the day's lines, cards and moments are
// made only near the view (the column holds the others' places by their heights) and let go again
// far from it; only the live reply is redrawn as it streams.
//
// Scrolling follows the newest line while the reader is at the bottom (within 8 points): when the
// content grows, the view scrolls down, closing a gap in at most three scrolls 0.25 s apart. A
// reader who scrolled up stays put, and when older days are put above, the row at the top of the
// view keeps its place. Main thread.

#include <QPointer>
#include <QScrollArea>
#include <QVariantAnimation>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Velmor/chat/VelmorNote.h"
#include "Velmor/chatview/VelmorChatMotion.h"
#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/chatview/VelmorHowDoIKnow.h"

class QLabel;
class QTimer;
class QToolButton;

namespace velmor {

class VelmorAgentChat;
class VelmorBackToNewest;
class VelmorLiveReplyView;
class VelmorRemindersSeen;
class VelmorScheduler;
class VelmorThread;
class VelmorThreadColumn;
class VelmorTimeline;
struct VelmorTimelineLine;

class VelmorThreadView : public QScrollArea {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;
    static constexpr int kFollowSlack = 8;
    static constexpr int kCatchUpScrolls = 3;
    static constexpr int kCatchUpMs = 250;
    // Rows are made within this many view heights of the view, and dropped again beyond the other:
    // each made row holds tens of KB, and a reader at the newest line keeps the rows of the drop
    // margin above them made, so it is a scroll or two and no more.
    static constexpr int kBuildMargin = 1;
    static constexpr int kDropMargin = 3;
    static constexpr int kCardEstimate = 90;
    static constexpr int kMomentEstimate = 30;
    static constexpr int kInViewSlack = 40;
    static constexpr int kIdleRows = 2;

    struct Deps {
        VelmorThread* thread = nullptr;
        VelmorChatRows::MessageActions actions{};
        std::function<void(const QString&)> link = nullptr;
        std::function<TimePoint()> now;
        // A set reminder's card stands until its job has fired; without them it always stands.
        VelmorScheduler* scheduler = nullptr;
        VelmorRemindersSeen* seen = nullptr;
        // The sources under an answer: whether the page sheet opens one, and opening it.
        std::function<bool(const VelmorEntry::Source&)> opensSource = nullptr;
        std::function<void(const VelmorEntry::Source&)> openSource = nullptr;
        // The folder chat links resolve against, and the AI's folders for "Open in a terminal".
        std::function<std::optional<std::string>()> root = nullptr;
        VelmorAgentChat* agent = nullptr;
        // The application's own moments, merged into the days by time; "Open Today" on some.
        VelmorTimeline* timeline = nullptr;
        std::function<void()> openToday = nullptr;
        // The cards' settings action and the manual's card.
        std::function<void()> openSettings = nullptr;
        std::function<QWidget*(QWidget* parent)> manualCard = nullptr;
        VelmorChatMotion::Reduce reduceMotion{};
    };

    explicit VelmorThreadView(Deps deps, QWidget* parent = nullptr);

    bool following() const { return m_following; }
    // The scroll that brings the reader back to the newest line, while it runs.
    QVariantAnimation* scrollAnimation() const { return m_scrollAnimation; }
    // Shown while the reader is away from the newest line.
    VelmorBackToNewest* backToNewest() const { return m_back; }
    // Back to the newest line: eased when `animated` (and motion is not reduced), else at once.
    void scrollToNewest(bool animated = false);
    VelmorLiveReplyView* liveReply() const { return m_live; }
    // The rows in order, by key, for tests.
    std::vector<std::string> rowKeys() const;
    // The row's widget; null while a row made only near the view is not made.
    QWidget* row(const std::string& key) const;
    // How many of the rows made only near the view are made now.
    int builtRows() const;
    // How many notes the view remembers as last drawn.
    std::size_t notesRemembered() const { return m_notes.size(); }
    // Draws what the thread holds now (also done on its changes, coalesced).
    void rebuild();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeRow(const std::string& key, const std::function<QWidget*()>& make);
    void materialize();
    QWidget* momentRow(const VelmorTimelineLine& line);
    void placed(const std::vector<std::string>& keys);
    void catchUp();
    // The reader's place: taken as they scroll, and kept when rows above it change height.
    void takeAnchor(int value);
    void keepPlace();
    void setFollowing(bool following);
    void placeBack();
    void settleAtNewest();
    bool reduce() const { return VelmorChatMotion::reduced(m_d.reduceMotion); }

    Deps m_d;
    VelmorThreadColumn* m_content = nullptr;
    // A row by its key: made at once (no `make`), or made only near the view, where until it is
    // made the column holds its place at `estimate`.
    struct Row {
        QPointer<QWidget> widget{};
        std::function<QWidget*()> make = nullptr;
        int estimate = 0;
        bool made = false;
    };
    std::map<std::string, Row> m_rows;
    std::size_t m_lazyRows = 0;
    bool m_idleBuild = false;
    bool m_materializing = false;
    std::vector<std::string> m_order;
    std::map<std::string, std::pair<VelmorNote, int>> m_notes;  // as last drawn, and its version
    VelmorLiveReplyView* m_live = nullptr;
    QWidget* m_liveUser = nullptr;
    std::string m_liveUserKey;
    QTimer* m_coalesce = nullptr;
    QTimer* m_catchUp = nullptr;
    int m_catchUps = 0;
    bool m_following = true;
    VelmorBackToNewest* m_back = nullptr;
    QPointer<QVariantAnimation> m_scrollAnimation;
    bool m_programmatic = false;
    // The reader's anchor while not following: the row at the top and its offset in the view.
    std::string m_anchorKey;
    int m_anchorOffset = 0;
};

}  // namespace velmor
