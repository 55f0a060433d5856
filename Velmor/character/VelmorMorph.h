#pragma once
// The shape-morph engine's seam around one character. The forms themselves are not drawn yet: the
// engine keeps its target form and hands back the character's own frame, with no morph layers, so
// the drop view and the clock already follow the rules that hold once forms draw.
// Main thread only.

#include <memory>

#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/character/VelmorForm.h"

namespace velmor {

class VelmorMorph {
public:
    explicit VelmorMorph(std::unique_ptr<VelmorCharacter> base);

    VelmorCharacter& base() { return *m_base; }
    const VelmorCharacter& base() const { return *m_base; }

    bool reduceMotion = false;
    VelmorForm form() const { return m_form; }
    // The live morph layers; none while forms are not drawn.
    std::size_t layerCount() const { return 0; }

    void go(VelmorForm form, bool instant);
    // Advances the character to t and writes its frame.
    void frame(double t, double overflow, double size, VelmorFrame& out);

private:
    std::unique_ptr<VelmorCharacter> m_base;
    VelmorForm m_form = VelmorForm::Rest;
    double m_first = 0;  // the engine's first number, drawn from the character
};

}  // namespace velmor
