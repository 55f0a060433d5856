#pragma once
// The one controller of the floating character: a small panel above ordinary windows on every
// desktop, at a spot the user drags it to, with a speech bubble beside it. It decides when the panel
// shows (switch on, no hide-until time, no full-screen window in front), on which display and
// where; keeps it clear of the open island; follows the pointer with the eyes; and answers clicks,
// drags and the right-click menu. Everything it needs of the rest of the application comes in
// through Deps, so it runs (and is tested) before those neighbours exist. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include "Velmor/character/VelmorFloatingRules.h"
#include "Velmor/character/VelmorForm.h"
#include "Velmor/character/VelmorMood.h"
#include "Velmor/characterview/VelmorFloatingSettings.h"
#include "Velmor/characterview/VelmorFloatingView.h"

class QScreen;
class QWidget;

namespace velmor {

class VelmorDropEnvironment;

class FloatingContent;
class FloatingPanel;
class PanelHints;
class PointerMonitor;
class VelmorDropView;
class VelmorFloatingBubbleView;

// A reminder card as the bubble shows it; equal when every field is.
struct VelmorBubbleCard {
    std::string id;
    std::string text;
    std::string label;
    std::string title;
    friend bool operator==(const VelmorBubbleCard&, const VelmorBubbleCard&) = default;
};

// The tail's side and height, shared with the bubble view.
struct VelmorBubbleTail {
    bool left = true;  // the bubble sits right of the drop
    double lift = 0;
};

class VelmorFloating : public QObject {
    Q_OBJECT
public:
    struct Deps {
        QSettings* settings = nullptr;
        PanelHints* hints = nullptr;
        // Wall-clock seconds since 1970 (hide-until times are wall-clock).
        std::function<double()> wallNow;
        // Where the pointer is; the application leaves it empty, so the place is read from
        // pointerMoves while it follows them, else from the cursor (tests move a pointer of their own).
        std::function<QPoint()> pointer;
        // Pointer moves anywhere on screen. Where it reports them, the eyes follow those moves
        // and nothing wakes while the pointer rests; otherwise the pointer is polled.
        std::shared_ptr<PointerMonitor> pointerMoves;
        std::function<bool()> reduceMotion;
        std::function<bool(QScreen*)> fullScreenIn;
        std::function<VelmorMood()> mood;
        // The stage's form, which the drop turns into.
        std::function<VelmorForm()> form;
        // The board: how many things wait on the user; opening the island on its card.
        std::function<int()> needsCount;
        // The board's finished notice (its failed flag), whether work is under way; the stage showing.
        std::function<std::optional<bool>()> finishedFailed;
        std::function<bool()> working;
        std::function<bool()> stageShowing;
        std::function<void()> openBoardCard;
        // The reminder presenter: a held card, its bubble card, losing the bubble.
        std::function<bool()> reminderHeld;
        std::function<void()> showHeld;
        std::function<bool()> bubbleUp;
        std::function<std::optional<VelmorBubbleCard>()> currentCard;
        // The card's own view; the controller puts it in the speech bubble.
        std::function<QWidget*(const VelmorBubbleCard&, const VelmorBubbleTail&, bool reduceMotion)>
            bubbleView;
        std::function<void()> bubbleLost;
        // The page sheet: open the chat page or the settings page grown out of the island.
        std::function<void()> openChat;
        std::function<void()> openSettings;
        // The open island's rectangle on screen (y down), none while it is not expanded.
        std::function<std::optional<QRectF>()> islandFrame;
        std::function<void(const std::string&)> log;
        // The drops' clock and reduce-motion preference; none: the drop keeps its own.
        VelmorDropEnvironment* drops = nullptr;
    };
    static constexpr double kPollSeconds = 0.1;
    // Beyond this distance from the panel's centre the pointer's moves are read less often.
    static constexpr double kNearPointer = 300;
    static constexpr double kFarPollSeconds = 0.3;
    static constexpr double kPointerHold = 2.0;
    static constexpr double kReactHold = 1.4;
    static constexpr double kSettleHold = 2.5;
    static constexpr double kHideSeconds = 3600;
    static constexpr double kNoReactAfterLetter = 600;
    static constexpr double kBodyRadius = 0.42;

    explicit VelmorFloating(Deps deps, QObject* parent = nullptr);
    ~VelmorFloating() override;

    void start();
    void refresh();
    void resize();
    void avoidIsland();
    // The stage's mood changed (or a bubble came or went): a short settling period.
    void moodChanged();
    void bubbleChanged();
    // The stage's form changed.
    void formChanged();
    void letterShown() { m_lastLetter = now(); }
    // The board, the stage's showing or the reminder presenter changed: the drop's look follows.
    void lookChanged() { applyLook(); }

    // Published state.
    bool visible() const { return m_visible; }
    VelmorFloatingSize size() const { return m_size; }
    std::optional<VelmorPoint> gaze() const { return m_gaze; }
    bool pointerRecent() const { return m_pointerRecent; }
    bool dragging() const { return m_dragging; }
    bool reacting() const { return m_reacting; }
    bool settling() const { return m_settling; }
    bool hiddenForIsland() const { return m_hiddenForIsland; }
    // Seconds until the drop looks again whether a hide has ended; none when no return is armed.
    std::optional<double> returnIn() const {
        if (!m_hideWork.isActive()) return std::nullopt;
        return m_hideWork.interval() / 1000.0;
    }

    VelmorFloatingSettings& settings() { return m_settings; }
    FloatingPanel* panel() const { return m_panel; }
    FloatingPanel* bubblePanel() const { return m_bubble; }
    VelmorDropView* drop() const { return m_drop; }
    QWidget* reminderDot() const { return m_dot; }
    VelmorFloatingView::Look look() const;
    const VelmorBubbleTail& bubbleTail() const { return m_tail; }
    // The eyes follow the pointer: by its moves, or by the repeating poll.
    bool polling() const { return m_following || m_poll.isActive(); }
    // The repeating poll runs (only where no pointer moves are reported).
    bool ticking() const { return m_poll.isActive(); }
    double side() const { return VelmorFloatingSettings::side(m_size); }

    // The content view's steps, also reached by tests.
    void clicked();
    void hideForAnHour();
    void openSettings();
    // Seconds since 1970 on the panel's own clock (the hide-until time is kept in these).
    double now() const;
    void setDragging(bool on);
    void settle();
    void pollPointer();
    void react();
    // The least time between two reads of the moves of a pointer `distance` points from the
    // panel's centre: kPollSeconds up to kNearPointer, then growing with the distance up to
    // kFarPollSeconds. Far off, the gaze is the pointer's direction alone, and a move turns it the
    // less the farther it is: reads at the near pace would mostly find nothing to show.
    static double pollSecondsAt(double distance);

signals:
    // Published state changed; a new gaze alone goes straight to the drop, which is all that reads it.
    void changed();

private:
    QScreen* panelScreen() const;
    std::vector<VelmorFloatingRules::Screen> screenList() const;
    std::optional<VelmorFloatingRules::Placed> home(double side) const;
    void makePanel();
    void place();
    void scheduleReturn();
    void startPolling();
    void stopPolling();
    void settle30();
    void placeBubble();
    void hideBubble();
    void orderFront(QWidget* w);
    void updateInputRegion();
    void screensChanged();
    void log(const std::string& line) const;
    void applyLook();

    Deps m_deps;
    VelmorFloatingSettings m_settings;
    VelmorFloatingSize m_size;
    bool m_started = false;
    bool m_visible = false;
    std::optional<VelmorPoint> m_gaze;
    bool m_pointerRecent = false;
    bool m_dragging = false;
    bool m_reacting = false;
    bool m_settling = false;
    bool m_hiddenForIsland = false;
    bool m_following = false;
    double m_readEvery = kPollSeconds;  // the pace the monitor was last asked for
    std::optional<QPoint> m_lastPointer;
    std::optional<double> m_lastLetter;

    QTimer m_poll;
    // The read a poll's first tick makes, where moves are reported: later reads follow the moves.
    QTimer m_firstRead;
    QTimer m_pointerWork;
    QTimer m_reactWork;
    QTimer m_settleWork;
    QTimer m_hideWork;

    FloatingPanel* m_panel = nullptr;
    FloatingContent* m_content = nullptr;
    VelmorDropView* m_drop = nullptr;
    QWidget* m_dot = nullptr;
    FloatingPanel* m_bubble = nullptr;
    QPointer<VelmorFloatingBubbleView> m_bubbleView;
    std::optional<VelmorBubbleCard> m_bubbleCard;
    QSize m_bubbleFit;
    VelmorBubbleTail m_tail;
    int m_bubbleFade = 0;
    bool m_bubbleLeaving = false;
};

}  // namespace velmor
