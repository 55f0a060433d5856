/*
 * Connects the floating character to the rest of the application in two directions. The
 * constructor hands VelmorFloating a set of callbacks through which it reads the stage, board,
 * island and reminders when it needs them, then connects their signals so that it knows when to
 * read again. No copy of that state is held here, apart from the last bubble seen, kept to tell a
 * new card from a mere redraw. start() has to be called before anything plays.
 */
#include "Velmor/shell/ShellCharacter.h"

#include <algorithm>
#include <optional>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/character/VelmorStage.h"
#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandGeometry.h"
#include "Velmor/island/IslandPanel.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/remindersview/VelmorReminderBubbleView.h"
#include "Velmor/shell/ShellStage.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/panelhints/PanelHints.h"
#include "platform/pointer/PointerMonitor.h"

namespace velmor {

// Many callbacks below keep `this` or pointers to the objects in `deps`, so those objects must
// outlive the floating panel. The panel is declared after m_deps and so goes first. The pointer
// monitor is moved on to the panel, which leaves deps().pointerMoves null from here on.
ShellCharacter::ShellCharacter(Deps deps) : m_deps(std::move(deps)) {
    VelmorStage* stage = &m_deps.stage.stage();
    PanelHints* hints = &m_deps.stage.hints();
    ReduceMotion* reduce = &m_deps.reduceMotion;
    VelmorReminderMoment* moment = &m_deps.moment;
    m_floating = std::make_unique<VelmorFloating>(VelmorFloating::Deps{
        .settings = &m_deps.settings,
        .hints = hints,
        // The system clock, and the cursor's place.
        .wallNow = {},
        .pointer = {},
        .pointerMoves = std::move(m_deps.pointerMoves),
        .reduceMotion = [reduce] { return reduce->on(); },
        .fullScreenIn = [hints](QScreen* s) { return hints->otherFullScreenOn(s->geometry()); },
        .mood = [stage] { return stage->mood(); },
        .form = [stage] { return stage->form(); },
        .needsCount = [this] { return m_deps.board.needsCount(); },
        .finishedFailed = [this]() -> std::optional<bool> {
            // Three answers: nothing when no work has finished, else true for a failure and false
            // for a success.
            if (const auto& f = m_deps.board.finished()) return f->failed;
            return std::nullopt;
        },
        .working = [this] { return m_deps.board.working(); },
        .stageShowing = [stage] { return stage->showing(); },
        .openBoardCard =
            [this] {
                // The controller can be null; the click then does nothing.
                if (IslandController* c = m_deps.notch.controller()) c->openBoardCard();
            },
        .reminderHeld = [moment] { return moment->held(); },
        .showHeld = [moment] { moment->showHeld(); },
        .bubbleUp = [moment] { return moment->bubbleUp(); },
        .currentCard = [moment]() -> std::optional<VelmorBubbleCard> {
            // The card is copied field by field, and a missing label or title becomes an empty
            // string.
            if (!moment->current()) return std::nullopt;
            const VelmorReminderCard& c = *moment->current();
            return VelmorBubbleCard{c.id, c.text, c.label.value_or(""), c.title.value_or("")};
        },
        .bubbleView = [moment](const VelmorBubbleCard& card, const VelmorBubbleTail&, bool) -> QWidget* {
            // The card asked for may have been replaced in the meantime. Without the id check the
            // bubble would show the text of one card in a view made for another.
            if (!moment->current() || moment->current()->id != card.id) return nullptr;
            return new VelmorReminderBubbleView(moment, *moment->current());
        },
        .bubbleLost = [moment] { moment->bubbleLost(); },
        .openChat = [this] { m_deps.openPage("chat"); },
        .openSettings = [this] { m_deps.openPage("settings"); },
        .islandFrame = [this]() -> std::optional<QRectF> {
            const VelmorIsland& island = m_deps.island;
            // Only an expanded island has a frame to keep clear of; in other modes the answer is
            // nothing.
            if (island.mode() != IslandMode::Expanded) return std::nullopt;
            const QSizeF size =
                IslandGeometry::islandSize(island.mode(), island.view(), island.notchWidth(),
                                           island.notchHeight(), island.cardHeight(), island.panelSize());
            QRectF frame;
            if (IslandWindowController* w = m_deps.stage.window()) {
                // The panel's own geometry is used once it has a width. Before that the island's
                // screen stands in for it, which gives the same kind of top edge and centre.
                if (w->panel() && w->panel()->width() > 0) {
                    frame = QRectF(w->panel()->geometry());
                } else if (QScreen* s = w->islandScreen()) {
                    frame = QRectF(s->geometry());
                }
            }
            // With neither a panel nor a screen there is no place to give.
            if (frame.isNull()) return std::nullopt;
            // The island hangs centred from the top edge of that frame. A panel at x 500, y 0 and
            // 920 wide has its centre at 960; an island 860 wide and 568 high then starts at 960 -
            // 430 = 530, giving (530, 0, 860, 568).
            return QRectF(frame.center().x() - size.width() / 2, frame.top(), size.width(), size.height());
        },
        .log = [](const std::string& line) { appendAppLog(line); },
        .drops = &m_deps.drops,
    });

    VelmorFloating* floating = m_floating.get();
    // The island's mode, view and card height move the panel out of its way.
    VelmorIsland* island = &m_deps.island;
    // Put off to the next turn of the event loop, so the island is measured after the code that is
    // changing it has finished, for instance when mode and view change together. With `floating`
    // as the context, a call still waiting is dropped if the panel is destroyed.
    auto later = [floating] { QTimer::singleShot(0, floating, &VelmorFloating::avoidIsland); };
    QObject::connect(island, &VelmorIsland::modeChanged, floating, later);
    QObject::connect(island, &VelmorIsland::viewChanged, floating, later);
    QObject::connect(island, &VelmorIsland::cardHeightChanged, floating, later);
    QObject::connect(stage, &VelmorStage::moodChanged, floating, [floating] { floating->moodChanged(); });
    QObject::connect(stage, &VelmorStage::showingChanged, floating, [floating] { floating->lookChanged(); });
    // These five signals can each change what the board callbacks above return, so all of them
    // lead to the same fresh look.
    for (auto signal :
         {&VelmorBoard::approvalChanged, &VelmorBoard::questionChanged, &VelmorBoard::cardsChanged,
          &VelmorBoard::finishedChanged, &VelmorBoard::sessionsChanged}) {
        QObject::connect(&m_deps.board, signal, floating, [floating] { floating->lookChanged(); });
    }
    QObject::connect(stage, &VelmorStage::formChanged, floating, [floating](VelmorForm form) {
        // The morning letter: the drop does not react to the pointer for a while after it.
        if (form == VelmorForm::Letter) floating->letterShown();
        // Runs for every form, the letter included, and after letterShown(), so the quiet time has
        // been set by the time the form changes.
        floating->formChanged();
    });
    // The bubble rising, falling or changing its card settles the drop; anything else only redraws.
    auto last = std::make_shared<std::pair<bool, std::string>>();
    // `last` is shared with the lambda because it has to live on between signals, after the
    // constructor has returned. It starts as (false, "").
    QObject::connect(moment, &VelmorReminderMoment::changed, floating, [floating, moment, last] {
        std::pair<bool, std::string> now{moment->bubbleUp(), moment->current() ? moment->current()->id : ""};
        // When card "a" rises, (true, "a") differs from (false, "") and the bubble has changed. A
        // second signal with the same pair only redraws. Card "b" taking its place differs again,
        // although the bubble stayed up.
        if (now != *last) {
            *last = now;
            floating->bubbleChanged();
        } else {
            floating->lookChanged();
        }
    });
}

ShellCharacter::~ShellCharacter() = default;

bool ShellCharacter::bubbleShows() const {
    return m_floating->visible() && !m_floating->hiddenForIsland();
}

// The stage goes first, since the floating panel reads its mood, form and showing state.
void ShellCharacter::start() {
    m_deps.stage.stage().start();
    m_floating->start();
}

}  // namespace velmor
