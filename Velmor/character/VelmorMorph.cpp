#include "Velmor/character/VelmorMorph.h"

namespace velmor {

VelmorMorph::VelmorMorph(std::unique_ptr<VelmorCharacter> base) : m_base(std::move(base)) {
    m_first = m_base->random();
}

void VelmorMorph::go(VelmorForm form, bool) {
    m_form = form;
}

void VelmorMorph::frame(double t, double, double, VelmorFrame& out) {
    m_base->frame(t, out);
}

}  // namespace velmor
