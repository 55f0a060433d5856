/*
 * Builds the log text of an error from its case name and whichever payload it carries.
 */
#include "shared/agent/AgentSeamError.h"

namespace velmor {

std::string_view AgentSeamError::caseName() const {
    switch (m_case) {
        case Case::notSignedIn:
            return "notSignedIn";
        case Case::powerMissing:
            return "powerMissing";
        case Case::startFailed:
            return "startFailed";
        case Case::notInstalled:
            return "notInstalled";
        case Case::hookupMissing:
            return "hookupMissing";
        case Case::busy:
            return "busy";
    }
    // Reached only if m_case holds a value outside the enum.
    return "startFailed";
}

std::string AgentSeamError::description() const {
    std::string out(caseName());
    // powerMissing with costBrake gives "powerMissing: costBrake"; with neither a power nor a
    // text, as for busy, the name stands alone without a colon.
    if (m_power)
        out += std::string(": ") + std::string(rawValue(*m_power));
    else if (!m_text.empty())
        out += ": " + m_text;
    return out;
}

}  // namespace velmor
