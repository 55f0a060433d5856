/*
 * Two static functions turn one set of flags into a whole Look and keep nothing between calls.
 * look() settles the mood first, asking alive() for the board's part, because stillness, motion
 * and frame rate are then worked out from that mood.
 */
#include "Velmor/characterview/VelmorFloatingView.h"

namespace velmor {

std::optional<VelmorAliveState> VelmorFloatingView::alive(const Inputs& in) {
    // The order is the ranking: needsCount 2 with working true gives Needs, and a finished notice
    // hides work still going on.
    if (in.needsCount > 0) return VelmorAliveState::Needs;
    if (in.finishedFailed) return *in.finishedFailed ? VelmorAliveState::Failed : VelmorAliveState::Done;
    if (in.working) return VelmorAliveState::Working;
    return std::nullopt;
}

VelmorFloatingView::Look VelmorFloatingView::look(const Inputs& in) {
    Look out;
    out.size = in.size == VelmorFloatingSize::Small ? 56 : 80;
    // A reaction outranks even a waiting need.
    if (in.reacting) {
        out.mood = VelmorMood::Done;
    } else if (const auto state = alive(in)) {
        switch (*state) {
            case VelmorAliveState::Working:
                out.mood = VelmorMood::Thinking;
                break;
            case VelmorAliveState::Done:
                out.mood = VelmorMood::Done;
                break;
            case VelmorAliveState::Failed:
                out.mood = VelmorMood::Liquid;
                break;
            case VelmorAliveState::Needs:
                out.mood = VelmorMood::Urgent;
                break;
        }
    } else {
        out.mood = in.stageMood;
    }
    // A recent pointer alone does not set the drop moving: each new gaze draws a frame and the
    // face eases to the last one (VelmorDropView::setGaze).
    const bool active = in.showing || in.bubbleUp || in.dragging || in.reacting || in.settling;
    out.still = !active && out.mood != VelmorMood::Thinking;
    out.form = in.reduceMotion ? VelmorForm::Rest : in.stageForm;
    out.moving = !out.still && in.visible && !in.hiddenForIsland;
    // Thinking alone runs at 30 and is not still; a drag during it makes active true and gives 60.
    out.fps = out.mood == VelmorMood::Thinking && !active ? 30 : 60;
    if (!in.reduceMotion) out.gaze = in.gaze;
    out.dot = in.held;
    return out;
}

}  // namespace velmor
