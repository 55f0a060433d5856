#pragma once
// What the floating panel's drop shows, worked out afresh from the controller's flags, the stage,
// the reminder presenter and the board: its mood (the board's state before the stage's), form,
// size, whether it moves and at what rate, its gaze, and the amber dot of a held reminder. Pure.

#include <optional>

#include "Velmor/character/VelmorForm.h"
#include "Velmor/character/VelmorMood.h"
#include "Velmor/character/VelmorPoint.h"
#include "Velmor/characterview/VelmorFloatingSettings.h"
#include "Velmor/ui/VelmorAliveState.h"

namespace velmor {

struct VelmorFloatingView {
    struct Inputs {
        // The controller.
        VelmorFloatingSize size = VelmorFloatingSize::Medium;
        bool reacting = false;
        bool dragging = false;
        bool settling = false;
        bool visible = false;
        bool hiddenForIsland = false;
        std::optional<VelmorPoint> gaze;
        // The stage.
        bool showing = false;
        VelmorMood stageMood = VelmorMood::Liquid;
        VelmorForm stageForm = VelmorForm::Rest;
        // The reminder presenter.
        bool bubbleUp = false;
        bool held = false;
        // The board.
        int needsCount = 0;
        std::optional<bool> finishedFailed;  // a finished notice and its failed flag
        bool working = false;
        bool reduceMotion = false;
    };
    struct Look {
        VelmorMood mood = VelmorMood::Liquid;
        VelmorForm form = VelmorForm::Rest;
        double size = 80;
        bool moving = false;
        double fps = 60;
        std::optional<VelmorPoint> gaze;
        bool still = false;
        bool dot = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    static constexpr double kDotSide = 6;
    static constexpr double kDotOffset = 0.34;

    static std::optional<VelmorAliveState> alive(const Inputs& in);
    static Look look(const Inputs& in);
};

}  // namespace velmor
