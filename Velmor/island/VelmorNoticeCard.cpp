/*
 * Shows a finished session's notice and animates it in and out. The constructor lays out the
 * words, places a drop freely above them and calls come(), which starts two animated values: one
 * for the drop's flight, one for the fade of the words. frame() turns their present values into
 * geometry and opacity, and keeps its timer running only while something moves. Time-up, the Later
 * button and a click on the card all end in leave(), which plays the exit and then runs a board
 * action that may destroy the card.
 */
#include "Velmor/island/VelmorNoticeCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandFadeEffect.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/NoticeCardModel.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorMainButton.h"
#include "Velmor/ui/VelmorQuietButton.h"
#include "Velmor/ui/VelmorRaised.h"
#include "Velmor/ui/VelmorStateDrop.h"
#include "Velmor/ui/VelmorStateLine.h"

namespace velmor {

namespace {
// Wall time in seconds since the epoch, the same scale as the notice's own time, so their
// difference is its age. A caller can pass its own wallNow in its place.
double systemWallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

constexpr double kDropSize = 50;
constexpr double kSlot = 56;
constexpr double kPadding = 16;
// The drop's flight: a spring of response 0.5 s and damping fraction 0.86 in, ease-in 0.22 s out.
const IslandMotion::Curve kArrive = IslandMotion::spring(0.5, 0.86);
const IslandMotion::Curve kLeave{IslandMotion::Curve::Kind::EaseIn, 0.22};
}  // namespace

VelmorNoticeCard::VelmorNoticeCard(BoardFinished notice, const IslandContext& context, QWidget* parent,
                                   std::function<double()> wallNow)
    : QWidget(parent),
      m_notice(std::move(notice)),
      m_context(context),
      m_wallNow(wallNow ? std::move(wallNow) : systemWallNow) {
    setObjectName("noticeCard");
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_Hover);
    // The session may no longer be found. The step count then falls back to 0 and the model
    // functions are given the empty result to deal with.
    const auto session = context.board.noticeSession(m_notice.sessionId);
    const auto neutral = NoticeCardModel::neutralWord(m_notice, session);
    // Kept after construction because frame() needs it to hold back the state mark.
    m_neutral = neutral.has_value();
    switch (NoticeCardModel::tint(m_notice, session)) {
        case NoticeCardModel::Tint::Soft:
            m_tint = IslandPalette::inkSoft();
            break;
        case NoticeCardModel::Tint::Red:
            m_tint = IslandPalette::inkRed();
            break;
        case NoticeCardModel::Tint::Green:
            m_tint = IslandPalette::inkGreen();
            break;
    }
    const VelmorAliveState state = m_notice.failed ? VelmorAliveState::Failed : VelmorAliveState::Done;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(14);
    // The clear slot the drop lands in; the drop itself flies above the layout.
    row->addSpacing(static_cast<int>(kSlot));

    // The words share one parent widget so that a single fade effect covers them all, separately
    // from the drop.
    m_texts = new QWidget(this);
    m_texts->setObjectName("noticeWords");
    auto* column = new QVBoxLayout(m_texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* headline = new QHBoxLayout();
    headline->setSpacing(8);
    const QString shownName =
        QString::fromStdString(BoardCardModel::shown(NoticeCardModel::displayName(m_notice, session)));
    auto* name = inkLabel(shownName, systemFont(14, QFont::DemiBold), IslandPalette::inkTitle(),
                          InkLabel{.elide = Qt::ElideRight, .name = "noticeName"}, m_texts);
    headline->addWidget(name, 1, Qt::AlignBaseline);
    // A session that took 0.4 s gets no "took" label, and neither does one of unknown duration.
    if (auto seconds = NoticeCardModel::duration(session); seconds && *seconds >= 1) {
        auto* took = inkLabel("took " + QString::fromStdString(NoticeCardModel::length(*seconds)),
                              systemFont(11), IslandPalette::inkFaint(), false, m_texts);
        took->setObjectName("noticeTook");
        // Fixed size keeps the duration whole, and the name beside it elides when the line is
        // short of room.
        took->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        headline->addWidget(took, 0, Qt::AlignBaseline);
    }
    column->addLayout(headline);

    const int steps = session ? session->stepCount : 0;
    const auto more = NoticeCardModel::extra(m_notice, session);
    auto* stateLine = new VelmorStateLine(
        state, steps,
        more ? std::optional<QString>(QString::fromStdString(BoardCardModel::shown(*more))) : std::nullopt,
        12.5, neutral ? std::optional<QString>(QString::fromStdString(*neutral)) : std::nullopt, m_texts);
    stateLine->setObjectName("noticeState");
    column->addWidget(stateLine);

    auto* resultRow = new QHBoxLayout();
    resultRow->setSpacing(7);
    auto* mark = inkLabel(QString::fromUtf8("\u203a"), VelmorRaised::mono(), IslandPalette::inkFaint(), false,
                          m_texts);
    mark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resultRow->addWidget(mark, 0, Qt::AlignTop);
    auto* result = inkLabel(
        QString::fromStdString(BoardCardModel::shown(NoticeCardModel::result(m_notice, session))),
        systemFont(12.5), m_notice.failed ? IslandPalette::inkRed() : IslandPalette::text(), true, m_texts);
    result->setObjectName("noticeResult");
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // on the "›"'s line, not centred below it
    // Limits the result to two lines with 2 points to spare: a line spacing of 16 gives a maximum
    // of 34.
    result->setMaximumHeight(result->fontMetrics().lineSpacing() * 2 + 2);
    resultRow->addWidget(result, 1, Qt::AlignTop);
    column->addLayout(resultRow);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    m_later = new VelmorQuietButton("Later", {}, m_texts);
    m_later->setObjectName("laterButton");
    // The action captures the board pointer and the notice's time, not this, because dismissing
    // the notice may delete the card while the action runs.
    connect(m_later, &QAbstractButton::clicked, this, [this] {
        const BoardTime at = m_notice.at;
        IslandBoard* board = &m_context.board;
        leave([board, at] { board->dismissFinished(at); });
    });
    buttons->addWidget(m_later);
    const QString help = m_notice.host && !m_notice.host->help().empty()
                             ? QString::fromStdString(m_notice.host->help())
                             : QString("Open this session");
    m_go = new VelmorMainButton(
        "Take me to it", help, [this] { go(); }, m_texts);
    m_go->setObjectName("goButton");
    buttons->addWidget(m_go);
    column->addLayout(buttons);
    row->addWidget(m_texts, 1);
    m_textsLook = new IslandFadeEffect(m_texts);
    // The widget takes ownership of its effect, so m_textsLook is a borrowed pointer for frame().
    // The same holds for m_dropLook.
    m_texts->setGraphicsEffect(m_textsLook);

    // The drop flies over the layout, from above the card into its slot.
    m_drop =
        new VelmorStateDrop(state, kDropSize, !reduceMotion(), 0,
                            m_neutral ? std::optional<VelmorMood>(VelmorMood::Liquid) : std::nullopt, this);
    // Clicks pass through the drop to the card, so clicking on it opens the session like the rest
    // of the card.
    m_drop->setAttribute(Qt::WA_TransparentForMouseEvents);
    // No layout manages the drop, so it has to be given its size here.
    m_drop->resize(m_drop->sizeHint());
    m_dropLook = new IslandFadeEffect(m_drop);
    m_drop->setGraphicsEffect(m_dropLook);

    setAccessibleName(QString::fromStdString(NoticeCardModel::displayName(m_notice, session) + ": " +
                                             NoticeCardModel::result(m_notice, session)));

    // About 60 frames a second. The timer is only set up here, and frame() decides when it starts
    // and stops.
    m_frames.setInterval(16);
    m_frames.setTimerType(Qt::PreciseTimer);
    connect(&m_frames, &QTimer::timeout, this, &VelmorNoticeCard::frame);
    // Has to be last, since it calls frame(), which uses the drop and both effects.
    come();
}

// Both pending callbacks capture this, so they must be cancelled before the card goes.
VelmorNoticeCard::~VelmorNoticeCard() {
    m_context.clock.cancel(m_timer);
    m_context.clock.cancel(m_leaveTimer);
}

bool VelmorNoticeCard::reduceMotion() const {
    return m_context.neighbours.deps().reduceMotion();
}

double VelmorNoticeCard::wordsOpacity() const {
    return std::clamp(m_words.value(m_context.clock.now()), 0.0, 1.0);
}

// Left unclamped, unlike the words' opacity, because a spring with damping below 1 can pass its
// target before settling.
double VelmorNoticeCard::arrival() const {
    return m_arrive.value(m_context.clock.now());
}

// Comes on screen: the drop springs into its slot and the words fade in 0.32 s later. The card's
// own time-up counts from when the notice was raised, the moment the board's 9 s timer counts from.
void VelmorNoticeCard::come() {
    // Reduced motion puts the drop in place at once and fades only the words, and this card then
    // sets no time-up of its own.
    const double now = m_context.clock.now();
    m_wordsOn = true;
    if (reduceMotion()) {
        m_arrive.jump(1);
        m_words.set(1, {IslandMotion::Curve::Kind::EaseOut, 0.2}, 0, true, now);
    } else {
        m_arrive.set(1, kArrive, 0, true, now);
        m_words.set(1, {IslandMotion::Curve::Kind::EaseOut, 0.18}, 0.32, true, now);
        // The age is measured in wall time, but the rest of the wait runs on the island's clock. A
        // notice raised 2 s ago waits 2 s less, one already past its time leaves at once, and a
        // wall clock set back counts as age 0.
        const double elapsed = std::max(0.0, m_wallNow() - unixSeconds(m_notice.at));
        timeUp(std::max(0.0, NoticeCardModel::kTimeUpSeconds - elapsed));
    }
    frame();
}

// Draws the state for the present moment from the animated values alone, so it can be called at
// any time, from the timer or from show and resize events, without disturbing the motion.
void VelmorNoticeCard::frame() {
    const double now = m_context.clock.now();
    const double p = m_arrive.value(now);
    const double words = std::clamp(m_words.value(now), 0.0, 1.0);
    // The drop: from 8 points above the middle of the top edge at 0.16 of its size, to the middle
    // of its slot at full size; seen only as it arrives (always under reduced motion).
    const QPointF from(width() / 2.0, -8);
    // The slot's centre is 16 + 56 / 2 = 44 in both directions. On a card 600 wide, halfway (p =
    // 0.5) from (300, -8) the drop is centred at (172, 18).
    const QPointF to(kPadding + kSlot / 2, kPadding + kSlot / 2);
    const QPointF centre = from + (to - from) * p;
    QRect box(QPoint(), m_drop->sizeHint());
    box.moveCenter(centre.toPoint());
    m_drop->setGeometry(box);
    // Under reduced motion the drop is fully opaque as long as its target is to be present.
    // Otherwise its opacity follows the flight, clamped because the spring may pass 1.
    const double dropOpacity = reduceMotion() && m_arrive.target() > 0 ? 1 : std::clamp(p, 0.0, 1.0);
    // The scale runs from 0.16 to 1 with the flight, so halfway it is 0.58.
    m_dropLook->setLook(dropOpacity, 0.16 + (1 - 0.16) * p);
    // The state's mark shows on the drop with the words, never with a neutral word.
    m_drop->setMarkOpacity(m_neutral ? 0 : words);
    m_textsLook->setLook(words, 1);
    m_drop->raise();
    // During construction the card is not yet visible, so the timer stays off. The first showEvent
    // calls frame() again and starts it if the animation is still running.
    if (isVisible() && (m_arrive.running(now) || m_words.running(now))) {
        if (!m_frames.isActive()) m_frames.start();
    } else {
        m_frames.stop();
    }
}

// Frames run only while the card is on screen: a card that is leaving the island does not move.
void VelmorNoticeCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    frame();
}

void VelmorNoticeCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_frames.stop();
}

void VelmorNoticeCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The flight starts from the middle of the top edge, which moves with the width, so the drop
    // is placed again.
    frame();
}

// Starts the wait before the card leaves by itself. Any earlier wait is cancelled first, so one
// timer at most is pending and m_timer is its handle.
void VelmorNoticeCard::timeUp(double after) {
    m_context.clock.cancel(m_timer);
    m_timer = m_context.clock.callAfter(after, [this] {
        m_timer = 0;
        const auto current = m_context.board.finished();
        // The board may have dropped or replaced the notice during the wait. In that case this
        // card must not dismiss what is there now.
        if (!current || current->at != m_notice.at) {
            return;
        }
        // While the pointer holds the notice it stays, and the check is repeated after a short
        // wait until it is released.
        if (m_context.board.noticeHeld()) {
            timeUp(NoticeCardModel::kHeldRecheckSeconds);
            return;
        }
        const BoardTime at = m_notice.at;
        IslandBoard* board = &m_context.board;
        leave([board, at] { board->dismissFinished(at); });
    });
}

// Plays the exit, then runs the action. Under reduced motion the action runs before this returns
// and may already have deleted the card, so callers must not touch members afterwards.
void VelmorNoticeCard::leave(std::function<void()> action) {
    if (reduceMotion()) {
        action();
        return;
    }
    const double now = m_context.clock.now();
    m_wordsOn = false;
    m_words.set(0, {IslandMotion::Curve::Kind::EaseOut, 0.12}, 0, true, now);
    m_arrive.set(0, kLeave, 0, true, now);
    frame();
    // A second call replaces the first: pressing Later and then Take me to it before the exit ends
    // runs only the latter action.
    m_context.clock.cancel(m_leaveTimer);
    // The action may destroy this card: it runs from the clock, never touching `this` afterwards.
    m_leaveTimer =
        m_context.clock.callAfter(NoticeCardModel::kLeaveSeconds, [this, action = std::move(action)] {
            m_leaveTimer = 0;
            // Runs a local copy, so the action stays alive even if destroying the card or changing
            // the board releases the stored callback.
            auto run = action;
            run();
        });
}

// Used by both the main button and a click on the card. It copies the time and id first, so the
// delayed action dismisses the notice and then goes to the session without needing the card.
void VelmorNoticeCard::go() {
    const BoardTime at = m_notice.at;
    const std::string id = m_notice.sessionId;
    IslandBoard* board = &m_context.board;
    leave([board, at, id] {
        board->dismissFinished(at);
        board->takeMeTo(id);
    });
}

void VelmorNoticeCard::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    // Tells the board the notice is held, which is what timeUp() checks before letting the card
    // leave. leaveEvent() releases it.
    m_context.board.setNoticeHeld(true);
    update();
    QWidget::enterEvent(event);
}

void VelmorNoticeCard::leaveEvent(QEvent* event) {
    m_hovered = false;
    m_context.board.setNoticeHeld(false);
    update();
    QWidget::leaveEvent(event);
}

void VelmorNoticeCard::mouseReleaseEvent(QMouseEvent* event) {
    // The position test ignores a release after the pointer was dragged off the card, so a click
    // can still be abandoned.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        go();
    }
}

// The glow is the island's to draw (it spreads past the card to the island's rounded bottom); the
// card draws only its hover.
void VelmorNoticeCard::paintEvent(QPaintEvent*) {
    // Nothing is painted without hover, so the background drawn by the island shows unchanged. The
    // enter and leave handlers call update() to bring this about.
    if (!m_hovered) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(IslandPalette::white(0.035));
    p.drawRoundedRect(rect(), 16, 16);
}

}  // namespace velmor
