/*
 * Compares labels by exact, case-sensitive text; the two names that need confirming count as not
 * listed when no lookup is given.
 */
#include "Velmor/sheetview/VelmorLabel.h"

namespace velmor::VelmorLabel {

std::optional<std::string> repo(const std::optional<std::string>& label,
                                const std::function<bool(const std::string&)>& listed) {
    if (!label || *label == "yours" || *label == "self") return std::nullopt;
    if (*label == "velmor" || *label == "tovik") {
        if (listed && listed(*label)) return label;
        return std::nullopt;
    }
    return label;
}

}  // namespace velmor::VelmorLabel
