#pragma once
// Which sheet pages stay alive while hidden: Chat always, and at most three others, the least
// recently shown going first; pages built in advance but never shown go after every shown one.
// The page in front and the page the move came from are never evicted in the same move.

#include <optional>
#include <vector>

#include "Velmor/sheet/VelmorPage.h"

namespace velmor {

class VelmorKeptPages {
public:
    static constexpr int kOthers = 3;

    const std::vector<VelmorPage>& kept() const { return m_kept; }
    const std::vector<VelmorPage>& lastShown() const { return m_lastShown; }

    // The prewarm stage rose: Chat at 2, Settings at 3, built hidden.
    void prewarm(int stage);
    // The shown value changed; both are plain pages or none.
    void shown(std::optional<VelmorPage> plain, std::optional<VelmorPage> from);
    // The pages to draw now: the kept ones, and the shown plain page before it is kept.
    std::vector<VelmorPage> now(std::optional<VelmorPage> plain) const;

private:
    void keep(VelmorPage page);
    std::vector<VelmorPage> m_kept;
    std::vector<VelmorPage> m_lastShown;
};

}  // namespace velmor
