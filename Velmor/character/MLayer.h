#pragma once
// One form's layer in the morph engine: a spring weight that rises while the form is the target
// and falls when it leaves, its per-frame weights, and its motion state.

#include <optional>

#include "Velmor/character/MState.h"
#include "Velmor/character/VelmorForm.h"

namespace velmor {

struct MLayer {
    // The motion's lists get room for what a form holds at once, so its frames need not grow them.
    MLayer(VelmorForm form, double delay) : f(form), delay(delay) {
        st.licks.reserve(8);
        st.domes.reserve(8);
        if (form == VelmorForm::Hourglass) st.gr.reserve(512);
    }

    VelmorForm f;
    double w = 0;
    double v = 0;
    bool tgt = true;
    double delay = 0;
    double age = 0;
    double cw = 0;
    double ew = 0;
    double lk = 0;
    double exitAge = 0;
    std::optional<double> pm;
    double p = 0;
    double dw = 0;
    bool dead = false;
    MState st;
};

}  // namespace velmor
