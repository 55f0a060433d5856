/*
 * Draws a session's state as a small fixed-size character. The constructor asks aliveState whether
 * the status has a lively form: if so it places a state drop, otherwise a dimmed resting
 * character. It reads the status once and takes its size from whichever child it made.
 */
#include "Velmor/sessionsview/VelmorSessionDrop.h"

#include <QHBoxLayout>
#include <cmath>

#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/ui/VelmorStateDrop.h"

namespace velmor {

// Idle, ended and unlisted statuses give nothing, which is the constructor's sign to show the
// resting character.
std::optional<VelmorAliveState> VelmorSessionDrop::aliveState(SessionStatus status) {
    switch (status) {
        case SessionStatus::Working:
            return VelmorAliveState::Working;
        case SessionStatus::Waiting:
            return VelmorAliveState::Needs;
        case SessionStatus::Finished:
            return VelmorAliveState::Done;
        case SessionStatus::Failed:
            return VelmorAliveState::Failed;
        case SessionStatus::Idle:
        case SessionStatus::Ended:
            break;
    }
    return std::nullopt;
}

VelmorSessionDrop::VelmorSessionDrop(const BoardSession& session, double size, bool moving, QWidget* parent)
    : QWidget(parent) {
    // Clicks pass through to the widget beneath, so the drop does not block a row or button it
    // sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (const auto state = aliveState(session.status)) {
        auto* drop = new VelmorStateDrop(*state, size, moving, 1.0, std::nullopt, this);
        m_side = drop->sizeHint();
        box->addWidget(drop, 0, Qt::AlignCenter);
    } else {
        // A quiet session: the resting character in a square a little larger than the drop.
        m_resting = true;
        // From the application's drop factory, so it follows its clock and reduce-motion preference.
        QWidget* character = VelmorStateDrop::makeDrop({.mood = VelmorMood::Liquid,
                                                        .size = size,
                                                        .moving = moving,
                                                        .fps = 30,
                                                        .overflow = 6,
                                                        .theme = VelmorTheme::Notch},
                                                       this);
        // The factory's return type is a plain QWidget, so the dimming applies only when the
        // widget really is a VelmorDropView.
        if (auto* drop = qobject_cast<VelmorDropView*>(character)) drop->setOpacity(0.7);
        // Rounded up to whole pixels: a size of 38 gives 42.56 and so a square of 43.
        const int side = static_cast<int>(std::ceil(1.12 * size));
        character->setFixedSize(side, side);
        m_side = QSize(side, side);
        box->addWidget(character, 0, Qt::AlignCenter);
    }
    setFixedSize(m_side);
    // The drop is only a picture, so the state word stands in for it in screen readers.
    setAccessibleName(QString::fromStdString(session.stateWord()));
}

}  // namespace velmor
