#pragma once
// The one sentence that tells the user what waits on them: the needs by their headline, how many
// there are and which is the oldest, the decisions that wait on their word, what is put off.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

class VelmorLetter {
public:
    // `needs` in display order (oldest first); `decisions` and `putOff` are counts.
    static std::string sentence(const std::vector<VelmorForYou::Need>& needs, std::size_t decisions,
                                std::size_t putOff);
    // Trimmed, without closing stop marks, and with a capital first letter lowered when a small
    // letter follows it.
    static std::string clause(const std::string& text);
    // The clause with the project named once, in brackets.
    static std::string withProject(const std::string& clause, const std::optional<std::string>& project);
    // "No things", "One thing", "12 things".
    static std::string count(std::size_t n, const std::string& noun);
};

}  // namespace velmor
